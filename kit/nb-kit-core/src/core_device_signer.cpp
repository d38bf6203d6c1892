/*
 * Lets the core sign with a device key that can be replaced while in use. Callers work on a shared
 * copy of the pointer taken under lock_, so a key swapped out by reset() lives until they finish.
 */
#include "nb_kit_core/core_device_signer.hpp"

namespace nb_kit_core {

std::shared_ptr<nb_kit::DeviceKey> CoreDeviceSigner::current() const {
  std::lock_guard lock(lock_);
  return current_;
}

std::string CoreDeviceSigner::device_id() {
  return current()->deviceID();
}

std::vector<std::uint8_t> CoreDeviceSigner::public_key() {
  return current()->publicKey();
}

std::expected<std::vector<std::uint8_t>, nb_ffi::CoreError> CoreDeviceSigner::sign(
    std::span<const std::uint8_t> message) {
  auto signature = current()->sign(message);
  if (!signature) {
    return std::unexpected(nb_ffi::CoreError::internal(
        "device key: " + std::string(nb_kit::DeviceKeyError::kTypeName)));
  }
  return std::move(*signature);
}

std::expected<void, nb_ffi::CoreError> CoreDeviceSigner::reset() {
  const std::string began = current()->deviceID();
  // Serialises resets. Two calls begin with key A; the first installs B, and the second then sees
  // B and returns without replacing it again.
  std::lock_guard one(resetting_);
  const auto key = current();
  if (key->deviceID() != began) return {};  // replaced while this call waited: that key serves
  auto replacement = key->replacement();
  if (!replacement) {
    return std::unexpected(nb_ffi::CoreError::internal(
        "device key reset: " + std::string(nb_kit::DeviceKeyError::kTypeName)));
  }
  std::lock_guard lock(lock_);
  current_ = std::move(*replacement);
  return {};
}

}  // namespace nb_kit_core
