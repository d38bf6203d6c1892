// Setup codes ("nimbrale://setup/v1?...") move a device onto an account; join links
// ("nimbrale://join/v1?...") let a signed-in device approve a new one. Failures are
// SyncError::Config with the texts a user sees.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"
#include "nb_sync/setup_info.hpp"
#include "nb_sync/sync_error.hpp"

namespace nb_sync::onboarding {

struct SetupPayload {
  std::string server;             // as normalize_base_url gives it
  std::vector<std::string> pins;  // at most 4; standard padded base64 after reading
  nb_base::Uuid account_id;
  nb_base::SecretString secret_key;  // canonical dashed form after reading
  // The enrolment ticket, a bearer credential: 32 bytes, URL-safe base64 without padding.
  std::optional<nb_base::SecretString> ticket;

  static std::expected<SetupPayload, SyncError> parse(std::string_view code);
  // The code holds the Secret Key, so it comes back in wiping storage.
  std::expected<nb_base::SecretString, SyncError> encode() const;
};

struct JoinQr {
  std::string server;
  std::string rendezvous;              // 16 bytes, URL-safe base64 without padding, kept as written
  std::array<std::uint8_t, 32> key{};  // the joining device's pairing public key
  nb_base::SecretArray<32> secret;

  static std::expected<JoinQr, SyncError> parse(std::string_view link);
  std::expected<nb_base::SecretString, SyncError> encode() const;
};

// Consumes the payload: the Secret Key moves over without a copy.
SetupInfo to_info(SetupPayload payload);
// Fails with "id must be a UUID"; the other fields are checked by SetupPayload::encode.
std::expected<SetupPayload, SyncError> from_info(const SetupInfo& info);

}  // namespace nb_sync::onboarding
