// The core's device signer over the kit's DeviceKey.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nb_ffi/device_signer.hpp"
#include "nb_kit/device_key.hpp"

namespace nb_kit_core {

// Each call works on the key that was current when it began: a signature in progress is made
// with the old key while a reset replaces it. Resets that overlap make one new key: a reset that
// began while another was replacing the key waits for it and keeps its key.
class CoreDeviceSigner final : public nb_ffi::DeviceSigner {
 public:
  explicit CoreDeviceSigner(std::shared_ptr<nb_kit::DeviceKey> key) : current_(std::move(key)) {}

  std::string device_id() override;
  std::vector<std::uint8_t> public_key() override;
  // A failure is Internal "device key: DeviceKeyError".
  std::expected<std::vector<std::uint8_t>, nb_ffi::CoreError> sign(
      std::span<const std::uint8_t> message) override;
  // A failure is Internal "device key reset: DeviceKeyError"; the key stays.
  std::expected<void, nb_ffi::CoreError> reset() override;

  std::shared_ptr<nb_kit::DeviceKey> current() const;

 private:
  mutable std::mutex lock_;  // guards current_
  std::shared_ptr<nb_kit::DeviceKey> current_;
  std::mutex resetting_;  // held by the one reset that replaces the key
};

}  // namespace nb_kit_core
