// The per-device signing key (ECDSA P-256) that identifies this device to the sync server.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "nb_kit/model.hpp"

namespace nb_kit {

class DeviceKeyError {
 public:
  enum class Kind : std::uint8_t {
    keychain,     // the key store failed with this status
    keyCreation,  // detail: what failed
    signing,      // detail: what failed
    malformedSignature,
  };
  // The type's name, as the core's errors report a failed key.
  static constexpr std::string_view kTypeName = "DeviceKeyError";

  static DeviceKeyError keychain(std::int32_t status) { return {Kind::keychain, status, {}}; }
  static DeviceKeyError keyCreation(std::string detail) {
    return {Kind::keyCreation, 0, std::move(detail)};
  }
  static DeviceKeyError signing(std::string detail) {
    return {Kind::signing, 0, std::move(detail)};
  }
  static DeviceKeyError malformedSignature() { return {Kind::malformedSignature, 0, {}}; }

  Kind kind() const noexcept { return kind_; }
  std::int32_t status() const noexcept { return status_; }
  // A technical detail, never shown.
  const std::string& detail() const noexcept { return detail_; }
  // "This device's sync key could not be created.", ...
  std::string errorDescription() const;

  friend bool operator==(const DeviceKeyError&, const DeviceKeyError&) = default;

 private:
  DeviceKeyError(Kind kind, std::int32_t status, std::string detail)
      : kind_(kind), status_(status), detail_(std::move(detail)) {}
  Kind kind_;
  std::int32_t status_;
  std::string detail_;
};

// Implementations hold no mutable state of their own: every method may be called from any
// thread at once. An object never changes; replacement() makes a new one.
class DeviceKey {
 public:
  virtual ~DeviceKey() = default;
  // A UUID in lower-case text form.
  virtual std::string deviceID() const = 0;
  // 65 bytes: the uncompressed SEC 1 point.
  virtual Bytes publicKey() const = 0;
  virtual bool isHardwareBacked() const = 0;
  // The 64-byte r || s signature (SHA-256) of the message.
  virtual std::expected<Bytes, DeviceKeyError> sign(
      std::span<const std::uint8_t> message) const = 0;
  // Deletes this key and gives a new one of the same kind with a new device id.
  virtual std::expected<std::shared_ptr<DeviceKey>, DeviceKeyError> replacement() const = 0;
};

// The short form of a public key that users compare.
struct DeviceFingerprint {
  // Lower-case hex of the first 16 bytes of the key's SHA-256: 32 characters.
  static std::string of(std::span<const std::uint8_t> publicKey);
  // Groups of 4 characters joined by single spaces ("abcd ef" for "abcdef").
  static std::string formatted(std::string_view fingerprint);
};

inline std::string fingerprint(const DeviceKey& key) {
  return DeviceFingerprint::of(key.publicKey());
}

}  // namespace nb_kit
