// The records the core keeps in the store's meta table: "account" and "server" as compact JSON,
// "session" as the token's bytes.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/json.hpp"
#include "nb_base/uuid.hpp"
#include "nb_proto/envelope.hpp"
#include "nb_proto/kdf_params.hpp"
#include "nb_proto/stored.hpp"

namespace nb_ffi {

inline constexpr std::string_view kMetaAccount = "account";
inline constexpr std::string_view kMetaServer = "server";
inline constexpr std::string_view kMetaSession = "session";

// The local account. Written with all eight members in this order, null for an absent one.
struct AccountRecord {
  nb_base::Uuid account_id;
  nb_proto::KdfParams kdf;
  nb_proto::Envelope wrapped_keyset;  // the keyset under the account unlock key
  std::vector<std::uint8_t> enc_pk;   // 32 bytes: the keyset's X25519 public key
  std::vector<std::uint8_t> sig_pk;   // 32 bytes: the keyset's Ed25519 public key
  nb_base::Uuid primary_vault;        // nil until a first sync adopts one
  std::optional<nb_proto::LocalUnlockRecord> local_unlock;
  std::optional<nb_proto::Envelope> secret_key;  // the Secret Key sealed to the account
  friend bool operator==(const AccountRecord&, const AccountRecord&) = default;
};

// The sync server as the user gave it: the URL is validated but kept unnormalised.
struct ServerRecord {
  std::string url;
  std::vector<std::string> pins;
  friend bool operator==(const ServerRecord&, const ServerRecord&) = default;
};

// Members in any order, unknown ones skipped; a repeated or missing required member is an error
// that names it; only white space may surround the object.
std::expected<AccountRecord, nb_base::json::Error> read_account(std::string_view text);
std::string write_account(const AccountRecord& record);

std::expected<ServerRecord, nb_base::json::Error> read_server(std::string_view text);
std::string write_server(const ServerRecord& record);

}  // namespace nb_ffi

template <>
struct nb_base::json::Record<nb_ffi::AccountRecord> {
  static constexpr std::string_view name = "AccountRecord";
  static void fields(Fields<nb_ffi::AccountRecord>& f);
};
template <>
struct nb_base::json::Record<nb_ffi::ServerRecord> {
  static constexpr std::string_view name = "ServerRecord";
  static constexpr bool object_only = true;
  static void fields(Fields<nb_ffi::ServerRecord>& f);
};
