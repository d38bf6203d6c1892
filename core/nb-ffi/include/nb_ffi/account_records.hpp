// The records and enumerations of the core's account, device, enrolment and sync operations, by
// value in their declared field order. Texts that carry a secret (a setup code, a join link, an
// invite code) sit in wiping storage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nb_ffi/records.hpp"

namespace nb_ffi {

enum class LoginResult : std::uint8_t { ok = 1, pendingApproval };

struct AccountDetails {
  std::optional<std::string> email;
  bool is_admin = false;
  friend bool operator==(const AccountDetails&, const AccountDetails&) = default;
};

struct SyncReport {
  std::uint32_t pulled = 0;
  std::uint32_t pushed = 0;
  std::uint32_t merged = 0;
  std::vector<std::string> restored_item_ids;  // hyphenated lower case, in the engine's order
  std::uint32_t vaults_synced = 0;
  std::uint32_t vaults_skipped = 0;
  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

struct DeviceDto {
  std::string device_id;  // hyphenated lower case
  std::string name;
  PlatformDto platform = PlatformDto::linux;
  bool approved = false;
  bool revoked = false;
  bool current = false;
  std::string created_at;       // as the server wrote it
  std::string key_fingerprint;  // 32 lower-case hex digits
  friend bool operator==(const DeviceDto&, const DeviceDto&) = default;
};

struct ServerInfoDto {
  std::string version;
  std::uint32_t api = 0;
  bool setup_open = false;
  std::string min_client;
  bool multi_user = false;   // the server admits accounts by invitation or openly
  bool open_signup = false;  // openly
  friend bool operator==(const ServerInfoDto&, const ServerInfoDto&) = default;
};

// The join link to show, with the rendezvous' expiry (Unix seconds).
struct JoinSession {
  SecretString qr;
  std::int64_t expires_at = 0;
  friend bool operator==(const JoinSession&, const JoinSession&) = default;
};

// The confirmation code once the approving device is known; the setup once the join ended.
struct JoinProgress {
  std::optional<std::string> code;
  std::optional<SetupInfo> setup;
};

struct JoinConfirm {
  std::string code;
  std::string device_name;
  PlatformDto platform = PlatformDto::linux;
  std::string key_fingerprint;
  friend bool operator==(const JoinConfirm&, const JoinConfirm&) = default;
};

struct AddDevicePayload {
  SecretString payload;  // the setup code: it carries the Secret Key
  std::string ticket_id;
  std::int64_t expires_at = 0;
  friend bool operator==(const AddDevicePayload&, const AddDevicePayload&) = default;
};

struct InviteCode {
  SecretString code;
  std::int64_t expires_at = 0;
  friend bool operator==(const InviteCode&, const InviteCode&) = default;
};

}  // namespace nb_ffi
