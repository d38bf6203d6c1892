#include "nb_proto/envelope.hpp"

#include <optional>

namespace nb_base::json {

void Record<nb_proto::Envelope>::fields(Fields<nb_proto::Envelope>& f) {
  using nb_proto::Envelope;
  f.field("v", &Envelope::v);
  f.field("alg", &Envelope::alg);
  f.field("kid", &Envelope::kid);
  f.field("n", &Envelope::n, base64url, Presence::defaulted, Emit::unless_empty);
  f.field("ct", &Envelope::ct, base64url);
  f.field("enc", &Envelope::enc, base64url, Presence::defaulted, Emit::unless_empty);
}

}  // namespace nb_base::json

namespace nb_proto {
namespace {

// Steps over `literal` at the front of `text`.
bool take(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// The contents of a string member that ends at the next quote, when it holds no escape.
std::optional<std::string_view> raw_string(std::string_view& text) {
  const auto end = text.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  const auto raw = text.substr(0, end);
  if (raw.find('\\') != std::string_view::npos) return std::nullopt;
  text.remove_prefix(end + 1);
  return raw;
}

bool bytes_member(std::string_view& text, std::string_view key, std::vector<std::uint8_t>& out) {
  if (!take(text, key)) return false;
  const auto raw = raw_string(text);
  if (!raw) return false;
  auto bytes = nb_base::base64url_decode(*raw);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

// Text exactly as to_json writes it (the form every stored and sent envelope has), read without
// building a tree. Anything else, faulty or merely written another way, is left to the general
// reader, which alone words the errors; what this reads, that reader reads the same.
std::optional<Envelope> read_written(std::string_view text) {
  Envelope e;
  if (!take(text, R"({"v":1,"alg":")")) return std::nullopt;
  if (take(text, R"(xc20p")")) {
    e.alg = Alg::Xc20p;
  } else if (take(text, R"(hpke-x25519-chacha")")) {
    e.alg = Alg::HpkeX25519Chacha;
  } else {
    return std::nullopt;
  }
  if (!take(text, R"(,"kid":")")) return std::nullopt;
  const auto kid_text = raw_string(text);
  if (!kid_text) return std::nullopt;
  const auto kid = nb_base::Uuid::parse(*kid_text);
  if (!kid) return std::nullopt;
  e.kid = *kid;
  if (text.starts_with(R"(,"n":")") && !bytes_member(text, R"(,"n":")", e.n)) return std::nullopt;
  if (!bytes_member(text, R"(,"ct":")", e.ct)) return std::nullopt;
  if (text.starts_with(R"(,"enc":")") && !bytes_member(text, R"(,"enc":")", e.enc))
    return std::nullopt;
  if (text != "}") return std::nullopt;
  return e;
}

}  // namespace

std::string to_json(const Envelope& envelope) {
  return nb_base::json::to_string(envelope);
}

std::expected<Envelope, nb_base::json::Error> from_json(std::string_view text) {
  if (auto written = read_written(text)) return std::move(*written);
  return nb_base::json::read<Envelope>(text);
}

}  // namespace nb_proto
