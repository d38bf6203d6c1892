#include "nb_proto/envelope.hpp"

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

std::string to_json(const Envelope& envelope) {
  return nb_base::json::to_string(envelope);
}

std::expected<Envelope, nb_base::json::Error> from_json(std::string_view text) {
  return nb_base::json::read<Envelope>(text);
}

}  // namespace nb_proto
