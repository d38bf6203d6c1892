// The records of the sync protocol: response bodies the client reads and request bodies it
// writes. Their JSON forms are declared in records_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"
#include "nb_proto/envelope.hpp"
#include "nb_proto/kdf_params.hpp"

namespace nb_proto {

using Bytes = std::vector<std::uint8_t>;

// Words: "ios", "macos", "android", "windows", "linux".
enum class Platform : std::uint8_t { Ios, Macos, Android, Windows, Linux };
// Words: "waiting", "hello", "sealed".
enum class JoinState : std::uint8_t { Waiting, Hello, Sealed };
// Words: "ok", "pending_approval".
enum class LoginStatus : std::uint8_t { Ok, PendingApproval };
// Words: "invite", "open".
enum class Registration : std::uint8_t { Invite, Open };

// ---- Read from the server ----

// One revision of one sealed item; both envelopes absent for a tombstone.
struct ItemRecord {
  nb_base::Uuid item_id;
  std::uint64_t revision = 0;
  bool deleted = false;
  std::optional<Envelope> wrapped_item_key;
  std::optional<Envelope> payload;
  nb_base::Uuid updated_by;
  std::string updated_at;  // kept as received
  friend bool operator==(const ItemRecord&, const ItemRecord&) = default;
};

// One page of changes of a vault.
struct Changes {
  std::vector<ItemRecord> items;
  std::uint64_t head_revision = 0;
  bool more = false;
  friend bool operator==(const Changes&, const Changes&) = default;
};

// One device of the account.
struct DeviceInfo {
  nb_base::Uuid device_id;
  std::string name;
  Platform platform = Platform::Linux;
  Bytes p256_pk;
  bool approved = false;
  std::optional<std::string> revoked_at;
  std::string created_at;
  bool current = false;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct TicketCreated {
  nb_base::Uuid ticket_id;
  nb_base::SecretString ticket;  // the enrolment ticket, a bearer credential
  std::int64_t expires_at = 0;
  friend bool operator==(const TicketCreated&, const TicketCreated&) = default;
};

struct InviteCreated {
  nb_base::Uuid invite_id;
  nb_base::SecretString code;
  std::int64_t expires_at = 0;
  friend bool operator==(const InviteCreated&, const InviteCreated&) = default;
};

struct JoinCreated {
  std::string rendezvous_id;  // not a UUID
  nb_base::SecretString read_token;
  std::int64_t expires_at = 0;
  friend bool operator==(const JoinCreated&, const JoinCreated&) = default;
};

struct JoinPoll {
  JoinState state = JoinState::Waiting;
  std::optional<Bytes> sender_pub;  // the approving device's pairing public key
  std::optional<Envelope> bundle;
  std::int64_t expires_at = 0;
  friend bool operator==(const JoinPoll&, const JoinPoll&) = default;
};

// The description of a device that enrols (read and written).
struct DeviceEnroll {
  nb_base::Uuid device_id;
  std::string name;
  Platform platform = Platform::Linux;
  Bytes p256_pk;  // uncompressed SEC1 point
  friend bool operator==(const DeviceEnroll&, const DeviceEnroll&) = default;
};

struct JoinHelloResponse {
  DeviceEnroll device;
  std::int64_t expires_at = 0;
  friend bool operator==(const JoinHelloResponse&, const JoinHelloResponse&) = default;
};

// The body of an error response.
struct ApiError {
  std::string code;
  std::string message;
  friend bool operator==(const ApiError&, const ApiError&) = default;
};

struct ServerInfo {
  std::string version;
  std::uint32_t api = 0;
  bool single_tenant = false;
  bool setup_open = false;
  std::string min_client;
  std::optional<Registration> registration;
  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

struct RegistrationStartResponse {
  Bytes registration_response;
  friend bool operator==(const RegistrationStartResponse&,
                         const RegistrationStartResponse&) = default;
};

struct PreloginResponse {
  nb_base::Uuid account_id;
  KdfParams kdf;
  friend bool operator==(const PreloginResponse&, const PreloginResponse&) = default;
};

struct LoginStartResponse {
  std::string login_id;
  Bytes ke2;
  KdfParams kdf;
  friend bool operator==(const LoginStartResponse&, const LoginStartResponse&) = default;
};

struct LoginFinishResponse {
  LoginStatus status = LoginStatus::Ok;
  std::optional<nb_base::SecretString> session;  // the session token
  std::optional<std::string> expires_at;         // as the server states it
  friend bool operator==(const LoginFinishResponse&, const LoginFinishResponse&) = default;
};

struct AccountInfo {
  nb_base::Uuid account_id;
  KdfParams kdf;
  Bytes enc_pk;
  Bytes sig_pk;
  Envelope wrapped_keyset;
  std::optional<std::string> email;
  bool is_admin = false;
  friend bool operator==(const AccountInfo&, const AccountInfo&) = default;
};

// One vault as the server holds it (read and written).
struct Vault {
  nb_base::Uuid vault_id;
  std::uint64_t head_revision = 0;
  Envelope sealed_key;
  Envelope meta;
  friend bool operator==(const Vault&, const Vault&) = default;
};

// The signed manifest of a vault (read and written).
struct Manifest {
  std::uint64_t version = 0;
  Bytes body;  // canonical CBOR
  Bytes signature;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// ---- Request bodies ----

// "email" is always written, null when none.
struct SetupStartRequest {
  nb_base::SecretString setup_token;
  std::optional<std::string> email;
  nb_base::Uuid account_id;
  Bytes registration_request;
  friend bool operator==(const SetupStartRequest&, const SetupStartRequest&) = default;
};

struct SetupFinishRequest {
  nb_base::SecretString setup_token;
  std::optional<std::string> email;
  nb_base::Uuid account_id;
  KdfParams kdf;
  Bytes opaque_registration_upload;
  Bytes enc_pk;
  Bytes sig_pk;
  Envelope wrapped_keyset;
  DeviceEnroll device;
  friend bool operator==(const SetupFinishRequest&, const SetupFinishRequest&) = default;
};

struct LoginStartRequest {
  nb_base::Uuid account_id;
  Bytes ke1;
  DeviceEnroll device;
  friend bool operator==(const LoginStartRequest&, const LoginStartRequest&) = default;
};

// "totp" and "ticket" are left out when none.
struct LoginFinishRequest {
  std::string login_id;
  Bytes ke3;
  std::optional<nb_base::SecretString> totp;
  std::optional<nb_base::SecretString> ticket;
  friend bool operator==(const LoginFinishRequest&, const LoginFinishRequest&) = default;
};

struct JoinStartRequest {
  DeviceEnroll device;
  friend bool operator==(const JoinStartRequest&, const JoinStartRequest&) = default;
};

struct JoinHelloRequest {
  Bytes sender_pub;
  friend bool operator==(const JoinHelloRequest&, const JoinHelloRequest&) = default;
};

struct JoinBundleRequest {
  Envelope bundle;
  friend bool operator==(const JoinBundleRequest&, const JoinBundleRequest&) = default;
};

// Left out when none, giving the empty object.
struct TicketCreateRequest {
  std::optional<Bytes> device_key_sha256;
  friend bool operator==(const TicketCreateRequest&, const TicketCreateRequest&) = default;
};

// Each member left out when none.
struct InviteCreateRequest {
  std::optional<std::string> email;
  std::optional<std::uint32_t> days;
  friend bool operator==(const InviteCreateRequest&, const InviteCreateRequest&) = default;
};

struct EmailChangeRequest {
  std::string email;
  friend bool operator==(const EmailChangeRequest&, const EmailChangeRequest&) = default;
};

// The upload of one item revision; the answer is an ItemRecord.
struct ItemPutRequest {
  Envelope wrapped_item_key;
  Envelope payload;
  friend bool operator==(const ItemPutRequest&, const ItemPutRequest&) = default;
};

}  // namespace nb_proto
