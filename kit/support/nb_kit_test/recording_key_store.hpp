// A key store for tests that records every call and fails on request.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "nb_kit/local_key_store.hpp"

namespace nb_kit_test {

class RecordingKeyStore final : public nb_kit::LocalKeyStoring {
 public:
  using StoreError = nb_kit::StoreError;

  std::expected<void, StoreError> save(std::span<const std::uint8_t> key) override {
    std::lock_guard lock(mutex_);
    ++calls;
    if (saveFails) return std::unexpected(StoreError(StoreError::Kind::accessControl));
    key_.emplace(key.begin(), key.end());
    return {};
  }
  std::expected<nb_kit::SecretBytes, StoreError> load(std::string_view reason) override {
    std::lock_guard lock(mutex_);
    ++calls;
    reasons.emplace_back(reason);
    if (!loadFailures.empty()) {
      const StoreError e = loadFailures.front();
      loadFailures.pop_front();
      return std::unexpected(e);
    }
    if (!key_) return std::unexpected(StoreError(StoreError::Kind::notFound));
    return *key_;
  }
  std::expected<void, StoreError> deleteKey() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      ++calls;
      ++deletes;
      if (!deleteFails) key_.reset();
      hook = onDelete;
    }
    if (hook) hook();
    if (deleteFails) return std::unexpected(StoreError::keychain(-1));
    return {};
  }
  bool exists() override {
    std::lock_guard lock(mutex_);
    ++calls;
    return key_.has_value();
  }

  bool holdsKey() {
    std::lock_guard lock(mutex_);
    return key_.has_value();
  }
  void put(nb_kit::SecretBytes key) {
    std::lock_guard lock(mutex_);
    key_ = std::move(key);
  }

  // Set these before the service runs; read them once it is done.
  bool saveFails = false;
  bool deleteFails = false;
  std::deque<StoreError> loadFailures;  // the next loads fail with these, in order
  std::function<void()> onDelete;       // runs after each deleteKey, outside the lock
  int calls = 0;
  int deletes = 0;
  std::vector<std::string> reasons;

 private:
  std::mutex mutex_;
  std::optional<nb_kit::SecretBytes> key_;
};

}  // namespace nb_kit_test
