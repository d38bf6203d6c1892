/*
 * Keeps two kinds of secret in a platform keyring, an unlock key and a secret key, and offers a
 * variant of the second that lives only in memory. The unlock key sits behind a system
 * authentication prompt: saving needs that prompt to be available, and loading runs it before the
 * bytes are read. The keyring-backed stores describe their item with base() and run each operation
 * on whatever query the access group helper hands to their lambda. The unlock store reports
 * keyring failures as StoreError, while loading the secret key turns them into an empty optional.
 */
#include "nb_kit_platform/key_stores.hpp"

#include "nb_base/unicode.hpp"

namespace nb_kit_platform {

using nb_kit::StoreError;

LocalUnlockKeyStore::LocalUnlockKeyStore(std::string service_,
                                         std::optional<std::string> accessGroup_,
                                         std::shared_ptr<Keyring> keyring,
                                         std::shared_ptr<SystemAuthentication> authentication)
    : service(std::move(service_)),
      accessGroup(std::move(accessGroup_)),
      keyring_(std::move(keyring)),
      authentication_(std::move(authentication)) {}

std::expected<void, StoreError> LocalUnlockKeyStore::save(std::span<const std::uint8_t> key) {
  // The key is only as safe as the authentication in front of it: without one, no key.
  if (!authentication_->available())
    return std::unexpected(StoreError(StoreError::Kind::accessControl));
  // A plain add can answer duplicateItem when the item exists, so the old one is removed first.
  // The result is ignored: on a first save there is nothing to delete, and an entry that could not
  // be removed shows up as a failure of the add.
  keychainDelete(*keyring_, base(), accessGroup);
  const OSStatus status = withAccessGroupFallback(
      base(), accessGroup, [&](const KeychainQuery& q) { return keyring_->add(q, key); });
  if (status != status::success) return std::unexpected(StoreError::keychain(status));
  return {};
}

std::expected<nb_kit::SecretBytes, StoreError> LocalUnlockKeyStore::load(std::string_view) {
  // Looking for the item before prompting means a missing key gives notFound without the user
  // being asked to authenticate.
  const OSStatus present = withAccessGroupFallback(
      base(), accessGroup, [&](const KeychainQuery& q) { return keyring_->find(q); });
  if (present == status::itemNotFound)
    return std::unexpected(StoreError(StoreError::Kind::notFound));
  // interactionNotAllowed still counts as present: MemoryKeyring::find gives it for an item in a
  // locked keyring, and the prompt should then go ahead.
  if (present != status::success && present != status::interactionNotAllowed) {
    return std::unexpected(StoreError::keychain(present));
  }
  // Only authorized goes on to the read. Refusing and closing the prompt look the same to the
  // caller, and unavailable gives the same kind as a save without authentication.
  switch (authentication_->authenticate()) {
    case Authorization::authorized:
      break;
    case Authorization::denied:
    case Authorization::dismissed:
      return std::unexpected(StoreError(StoreError::Kind::cancelled));
    case Authorization::unavailable:
      return std::unexpected(StoreError(StoreError::Kind::accessControl));
  }
  auto data = withAccessGroupFallback(base(), accessGroup,
                                      [&](const KeychainQuery& q) { return keyring_->read(q); });
  if (data) return std::move(*data);
  // The item may have gone while the prompt was open, so itemNotFound is handled again after the
  // earlier check.
  switch (data.error()) {
    case status::itemNotFound:
      return std::unexpected(StoreError(StoreError::Kind::notFound));
    case status::authFailed:
    case status::userCanceled:
      return std::unexpected(StoreError(StoreError::Kind::cancelled));
    default:
      return std::unexpected(StoreError::keychain(data.error()));
  }
}

std::expected<void, StoreError> LocalUnlockKeyStore::deleteKey() {
  const OSStatus status = keychainDelete(*keyring_, base(), accessGroup);
  // Deleting a key that is not there succeeds, so the call can be repeated.
  if (status != status::success && status != status::itemNotFound) {
    return std::unexpected(StoreError::keychain(status));
  }
  return {};
}

bool LocalUnlockKeyStore::exists() {
  const OSStatus status = withAccessGroupFallback(
      base(), accessGroup, [&](const KeychainQuery& q) { return keyring_->find(q); });
  // A key that is present but cannot be read right now still exists, hence the two extra statuses.
  // No prompt is started here.
  return status == status::success || status == status::interactionNotAllowed ||
         status == status::authFailed;
}

bool LocalUnlockKeyStore::biometryAvailable(SystemAuthentication& authentication) {
  return authentication.available();
}

std::string LocalUnlockKeyStore::biometryName() {
  return std::string(SystemAuthentication::name);
}

SecretKeyStore::SecretKeyStore(std::string service_, std::optional<std::string> accessGroup_,
                               std::shared_ptr<Keyring> keyring)
    : service(std::move(service_)),
      accessGroup(std::move(accessGroup_)),
      keyring_(std::move(keyring)) {}

std::expected<void, StoreError> SecretKeyStore::save(std::string_view secretKey) {
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(secretKey.data()), secretKey.size());
  // Replacing overwrites an existing item in one step, so no delete comes first as it does for the
  // unlock key.
  const OSStatus status = withAccessGroupFallback(
      base(), accessGroup, [&](const KeychainQuery& q) { return keyring_->replace(q, bytes); });
  if (status != status::success) return std::unexpected(StoreError::keychain(status));
  return {};
}

std::optional<nb_kit::SecretString> SecretKeyStore::load() {
  auto data = withAccessGroupFallback(base(), accessGroup,
                                      [&](const KeychainQuery& q) { return keyring_->read(q); });
  if (!data) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  // Stored bytes that are not valid UTF-8 are treated like a missing key, so callers receive only
  // well-formed text.
  if (!nb_base::is_valid_utf8(text)) return std::nullopt;
  return nb_kit::SecretString(text);
}

void SecretKeyStore::deleteKey() {
  keychainDelete(*keyring_, base(), accessGroup);
}

std::expected<void, StoreError> InMemorySecretKeyStore::save(std::string_view secretKey) {
  std::lock_guard lock(mutex_);
  value_ = nb_kit::SecretString(secretKey);
  return {};
}

std::optional<nb_kit::SecretString> InMemorySecretKeyStore::load() {
  // The lock covers the copy made for the return value, so a later save or delete does not change
  // what the caller holds.
  std::lock_guard lock(mutex_);
  return value_;
}

void InMemorySecretKeyStore::deleteKey() {
  std::lock_guard lock(mutex_);
  value_.reset();
}

}  // namespace nb_kit_platform
