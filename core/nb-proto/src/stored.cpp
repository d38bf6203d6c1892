#include "nb_proto/stored.hpp"

namespace nb_proto {

void write_optional_envelope(nb_base::json::Writer& w, std::string_view name,
                             const std::optional<Envelope>& envelope) {
  w.key(name);
  nb_base::json::write(w, envelope);
}

std::expected<std::optional<LocalUnlockRecord>, nb_base::json::Error> read_local_unlock(
    const nb_base::json::Value& value) {
  return nb_base::json::read_value<std::optional<LocalUnlockRecord>>(value);
}

}  // namespace nb_proto

void nb_base::json::Record<nb_proto::LocalUnlockRecord>::fields(
    Fields<nb_proto::LocalUnlockRecord>& f) {
  using R = nb_proto::LocalUnlockRecord;
  f.field("keyset", &R::keyset);
  // Absent reads as none, also when the array form stops after the keyset; written as null.
  f.field("auth_input", &R::auth_input, Presence::defaulted);
}
