/*
 * Stores a 32-byte key for each pairing in the keyring, using a query built from the pairing ID.
 * Saving, loading and removing go through the access group helpers, and unexpected statuses become
 * an internal CoreError that carries the status number. A missing key is not an error: loading
 * gives an empty optional and removing succeeds.
 */
#include "nb_kit_platform/pairing_key_store.hpp"

namespace nb_kit_platform {
namespace {

nb_bridge::CoreError refused(OSStatus status) {
  return nb_bridge::CoreError::internal("the keyring refused it (" + std::to_string(status) + ")");
}

}  // namespace

KeyringPairingKeyStore::KeyringPairingKeyStore(std::string service,
                                               std::optional<std::string> accessGroup,
                                               std::shared_ptr<Keyring> keyring)
    : service_(std::move(service)),
      accessGroup_(std::move(accessGroup)),
      keyring_(std::move(keyring)) {}

std::expected<void, nb_bridge::CoreError> KeyringPairingKeyStore::save(
    std::string_view pairingID, std::span<const std::uint8_t, 32> key) {
  // Saving again under the same pairing ID overwrites the earlier key. The span's fixed extent
  // holds the length at 32, so no check is needed here.
  const OSStatus status =
      withAccessGroupFallback(query(pairingID), accessGroup_,
                              [&](const KeychainQuery& q) { return keyring_->replace(q, key); });
  if (status != status::success) return std::unexpected(refused(status));
  return {};
}

std::expected<std::optional<nb_base::SecretBytes>, nb_bridge::CoreError>
KeyringPairingKeyStore::load(std::string_view pairingID) {
  auto data = withAccessGroupFallback(query(pairingID), accessGroup_,
                                      [&](const KeychainQuery& q) { return keyring_->read(q); });
  if (data) return std::optional<nb_base::SecretBytes>(std::move(*data));
  // The outer expected reports keyring trouble and the inner optional reports absence, so callers
  // must test both before using the key.
  if (data.error() == status::itemNotFound) return std::optional<nb_base::SecretBytes>();
  return std::unexpected(refused(data.error()));
}

std::expected<void, nb_bridge::CoreError> KeyringPairingKeyStore::remove(
    std::string_view pairingID) {
  const OSStatus status = keychainDelete(*keyring_, query(pairingID), accessGroup_);
  // The goal is that no key remains, so an item already gone counts as done.
  if (status != status::success && status != status::itemNotFound) {
    return std::unexpected(refused(status));
  }
  return {};
}

}  // namespace nb_kit_platform
