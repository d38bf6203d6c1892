// Stored record forms: the local-unlock material of the account record, and how an optional
// Envelope member is written (null when none) and read.
#pragma once

#include <optional>
#include <string_view>

#include "nb_base/json.hpp"
#include "nb_proto/envelope.hpp"

namespace nb_proto {

// JSON form: {"keyset": Envelope, "auth_input": Envelope or null}; both always written.
struct LocalUnlockRecord {
  Envelope keyset;                     // the keyset wrapped under the local unlock key
  std::optional<Envelope> auth_input;  // the sealed login secret, none when there was none
  friend bool operator==(const LocalUnlockRecord&, const LocalUnlockRecord&) = default;
};

// Writes `"name":` then the Envelope object, or null when none.
void write_optional_envelope(nb_base::json::Writer& w, std::string_view name,
                             const std::optional<Envelope>& envelope);

// The value of "local_unlock": null gives none, otherwise the record or a reader error.
std::expected<std::optional<LocalUnlockRecord>, nb_base::json::Error> read_local_unlock(
    const nb_base::json::Value& value);

}  // namespace nb_proto

template <>
struct nb_base::json::Record<nb_proto::LocalUnlockRecord> {
  static constexpr std::string_view name = "LocalUnlockRecord";
  static void fields(Fields<nb_proto::LocalUnlockRecord>& f);
};
