// This device's signing key: a software P-256 key (OpenSSL) kept with its device ID in one
// keyring item under a tag, and an in-memory key that is never stored.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "nb_kit/device_key.hpp"
#include "nb_kit_platform/ecdsa_signature.hpp"
#include "nb_kit_platform/keyring.hpp"

namespace nb_kit_platform {

namespace detail {
class P256Key;
}

class KeychainDeviceKey final : public nb_kit::DeviceKey {
 public:
  // There is no secure element here: the key is software, kept in the keyring.
  static constexpr bool secureEnclaveAvailable = false;

  // The key stored under the tag, or a new one. An item whose device ID is not a UUID is
  // replaced by a new key with a new ID.
  static std::expected<std::shared_ptr<KeychainDeviceKey>, nb_kit::DeviceKeyError> loadOrCreate(
      std::string tag, std::optional<std::string> accessGroup,
      std::shared_ptr<Keyring> keyring = Keyring::secretService());
  // Deletes every key item of the tag; the keyring's status.
  static OSStatus deleteKey(const std::string& tag, const std::optional<std::string>& accessGroup,
                            Keyring& keyring);

  std::string deviceID() const override { return deviceID_; }
  nb_kit::Bytes publicKey() const override { return publicKey_; }
  bool isHardwareBacked() const override { return false; }
  std::expected<nb_kit::Bytes, nb_kit::DeviceKeyError> sign(
      std::span<const std::uint8_t> message) const override;
  std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> replacement()
      const override;

  const std::string& tag() const { return tag_; }
  const std::optional<std::string>& accessGroup() const { return accessGroup_; }

  KeychainDeviceKey(std::string deviceID, nb_kit::Bytes publicKey,
                    std::shared_ptr<const detail::P256Key> key, std::string tag,
                    std::optional<std::string> accessGroup, std::shared_ptr<Keyring> keyring);

 private:
  const std::string deviceID_;
  const nb_kit::Bytes publicKey_;
  const std::shared_ptr<const detail::P256Key> privateKey_;
  const std::string tag_;
  const std::optional<std::string> accessGroup_;
  const std::shared_ptr<Keyring> keyring_;
};

// A key that lives in memory only (no production path makes one).
class EphemeralDeviceKey final : public nb_kit::DeviceKey {
 public:
  explicit EphemeralDeviceKey(std::string deviceID);

  std::string deviceID() const override { return deviceID_; }
  nb_kit::Bytes publicKey() const override { return publicKey_; }
  bool isHardwareBacked() const override { return false; }
  std::expected<nb_kit::Bytes, nb_kit::DeviceKeyError> sign(
      std::span<const std::uint8_t> message) const override;
  std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> replacement()
      const override;

 private:
  std::string deviceID_;
  std::shared_ptr<const detail::P256Key> key_;
  nb_kit::Bytes publicKey_;
};

// The query of the key item of a tag.
KeychainQuery keyQuery(const std::string& tag);

}  // namespace nb_kit_platform
