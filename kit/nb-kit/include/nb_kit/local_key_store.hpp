// The store of the local unlock key: it gives the key back only after the user authenticated.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "nb_kit/model.hpp"

namespace nb_kit {

class StoreError {
 public:
  enum class Kind : std::uint8_t {
    keychain,       // the key store failed with status()
    accessControl,  // the protection could not be set up (no authentication on this system)
    notFound,       // there is no key
    cancelled,      // the user cancelled or failed the authentication
  };

  explicit StoreError(Kind kind) : kind_(kind) {}
  static StoreError keychain(std::int32_t status) {
    StoreError e(Kind::keychain);
    e.status_ = status;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  bool is(Kind kind) const noexcept { return kind_ == kind; }
  std::int32_t status() const noexcept { return status_; }

  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  Kind kind_;
  std::int32_t status_ = 0;
};

// Every operation blocks its thread (load until the user answered the prompt); callers keep them
// off the main thread. Implementations may be called from several threads at once.
class LocalKeyStoring {
 public:
  virtual ~LocalKeyStoring() = default;
  // Replaces the stored key.
  virtual std::expected<void, StoreError> save(std::span<const std::uint8_t> key) = 0;
  // The key, after the user authenticated; `reason` is shown in the prompt.
  virtual std::expected<SecretBytes, StoreError> load(std::string_view reason) = 0;
  // Removing a missing key succeeds.
  virtual std::expected<void, StoreError> deleteKey() = 0;
  // Whether a key is stored, asking the user nothing.
  virtual bool exists() = 0;
};

// A store in memory, with two one-shot switches for the next load.
class InMemoryLocalKeyStore final : public LocalKeyStoring {
 public:
  std::expected<void, StoreError> save(std::span<const std::uint8_t> key) override;
  // Fails cancelled when denyNext is set, else keychain(status) when failNext is, else notFound
  // while empty; a switch is cleared by the load that reports it.
  std::expected<SecretBytes, StoreError> load(std::string_view reason) override;
  std::expected<void, StoreError> deleteKey() override;
  bool exists() override;

  void setDenyNext(bool deny);
  bool denyNext() const;
  void setFailNext(std::optional<std::int32_t> status);
  std::optional<std::int32_t> failNext() const;

 private:
  mutable std::mutex mutex_;
  std::optional<SecretBytes> key_;
  bool denyNext_ = false;
  std::optional<std::int32_t> failNext_;
};

}  // namespace nb_kit
