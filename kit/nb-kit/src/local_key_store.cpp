/*
 * Holds one key in memory and can be told to make the next load fail. Each method takes the same
 * mutex, so calls from several threads do not mix. The prepared failures affect load() alone;
 * saving, deleting and exists() ignore them.
 */
#include "nb_kit/local_key_store.hpp"

namespace nb_kit {

std::expected<void, StoreError> InMemoryLocalKeyStore::save(std::span<const std::uint8_t> key) {
  std::lock_guard lock(mutex_);
  key_.emplace(key.begin(), key.end());
  return {};
}

std::expected<SecretBytes, StoreError> InMemoryLocalKeyStore::load(std::string_view) {
  std::lock_guard lock(mutex_);
  // Each prepared failure is used up by one load, the denial first. With both set, the first load
  // is cancelled, the second reports the status and the third returns the key.
  if (denyNext_) {
    denyNext_ = false;
    return std::unexpected(StoreError(StoreError::Kind::cancelled));
  }
  if (failNext_) {
    const auto status = *failNext_;
    failNext_.reset();
    return std::unexpected(StoreError::keychain(status));
  }
  if (!key_) return std::unexpected(StoreError(StoreError::Kind::notFound));
  return *key_;
}

std::expected<void, StoreError> InMemoryLocalKeyStore::deleteKey() {
  std::lock_guard lock(mutex_);
  // Succeeds without a stored key too.
  key_.reset();
  return {};
}

bool InMemoryLocalKeyStore::exists() {
  std::lock_guard lock(mutex_);
  return key_.has_value();
}

void InMemoryLocalKeyStore::setDenyNext(bool deny) {
  std::lock_guard lock(mutex_);
  denyNext_ = deny;
}

bool InMemoryLocalKeyStore::denyNext() const {
  std::lock_guard lock(mutex_);
  return denyNext_;
}

void InMemoryLocalKeyStore::setFailNext(std::optional<std::int32_t> status) {
  std::lock_guard lock(mutex_);
  failNext_ = status;
}

std::optional<std::int32_t> InMemoryLocalKeyStore::failNext() const {
  std::lock_guard lock(mutex_);
  return failNext_;
}

}  // namespace nb_kit
