// HTTP Message Signatures (RFC 9421) with one fixed component list, and Content-Digest
// (RFC 9530) with sha-256. Every text is assembled here and nowhere else.
#include "nb_proto/httpsig.hpp"

#include <array>

#include "nb_base/codec.hpp"
#include "nb_base/hash.hpp"

namespace nb_proto {
namespace {

constexpr std::string_view kLabel = "nb";
constexpr std::array<std::string_view, 5> kCovered = {"@method", "@target-uri", "content-digest",
                                                      "nb-session", "nb-ts"};

// RFC 9421 section 2.5: one line of the base, `"<component>": <value>`.
void add_line(nb_base::SecretString& out, std::string_view component, std::string_view value) {
  out += "\"";
  out += component;
  out += "\": ";
  out += value;
}

}  // namespace

// RFC 9530 section 2: a Dictionary with one Byte Sequence member.
std::string content_digest(std::span<const std::uint8_t> body) {
  const auto digest = nb_base::sha256(body);
  return "sha-256=:" + nb_base::base64_encode(digest) + ":";
}

// RFC 9421 section 2.3: the inner list of components, then the parameters.
std::string signature_params(std::int64_t created, const nb_base::Uuid& key_id,
                             std::string_view nonce) {
  std::string out = "(";
  for (std::size_t i = 0; i < kCovered.size(); ++i) {
    if (i > 0) out += ' ';
    out += '"';
    out += kCovered[i];
    out += '"';
  }
  out += ")";
  out += ";created=" + std::to_string(created);
  out += ";keyid=\"" + key_id.to_string() + "\"";
  out += ";alg=\"ecdsa-p256-sha256\"";
  out += ";nonce=\"";
  out += nonce;
  out += '"';
  return out;
}

// RFC 9421 section 2.5: covered components in order, "@signature-params" last, no final LF.
nb_base::SecretString signature_base(std::string_view method, std::string_view target_uri,
                                     std::string_view content_digest, std::string_view session,
                                     std::string_view timestamp, std::string_view params) {
  const std::array<std::string_view, 5> values = {method, target_uri, content_digest, session,
                                                  timestamp};
  nb_base::SecretString out;
  for (std::size_t i = 0; i < kCovered.size(); ++i) {
    add_line(out, kCovered[i], values[i]);
    out += "\n";
  }
  add_line(out, "@signature-params", params);
  return out;
}

// RFC 9421 section 4.1.
std::string signature_input_header(std::string_view params) {
  std::string out(kLabel);
  out += '=';
  out += params;
  return out;
}

// RFC 9421 section 4.2.
std::string signature_header(std::span<const std::uint8_t> signature) {
  std::string out(kLabel);
  out += "=:";
  out += nb_base::base64_encode(signature);
  out += ':';
  return out;
}

}  // namespace nb_proto
