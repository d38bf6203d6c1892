// The device identity the application supplies: its P-256 key never enters the core; the core
// asks the application to sign.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "nb_ffi/error.hpp"

namespace nb_ffi {

// Implemented by the application and shared with the core, which calls it from any thread (sign
// runs on the core's network thread while requests are prepared).
//
// The core calls public_key() while it holds its state lock, so no method may call back into
// VaultCore: that call would wait for the lock forever. An exception thrown by sign or reset
// arrives as Internal "device signer: " followed by its text.
class DeviceSigner {
 public:
  virtual ~DeviceSigner() = default;
  // The device's id as UUID text.
  virtual std::string device_id() = 0;
  // The uncompressed SEC1 P-256 public key the server knows the device by.
  virtual std::vector<std::uint8_t> public_key() = 0;
  // The 64-byte r || s ECDSA P-256 signature (SHA-256) of the message.
  virtual std::expected<std::vector<std::uint8_t>, CoreError> sign(
      std::span<const std::uint8_t> message) = 0;
  // Replaces the device key and id with new ones, after the server removed this device.
  virtual std::expected<void, CoreError> reset() = 0;
};

}  // namespace nb_ffi
