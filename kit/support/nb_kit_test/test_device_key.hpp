// A device key for tests: a fresh software P-256 key that the test sync server verifies, with
// switches to fail and a gate that holds replacements.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "nb_kit/device_key.hpp"
#include "test_signer.hpp"

namespace nb_kit_test {

class TestDeviceKey final : public nb_kit::DeviceKey {
 public:
  // What the keys made from one another share.
  struct Lineage {
    std::atomic<int> replacements{0};
    std::atomic<bool> failSign{false};
    std::atomic<bool> failReplacement{false};
    // Runs inside replacement() before the new key is made (a test holds it there).
    std::function<void()> onReplacement;
    // Runs at each deviceID() of any of the keys.
    std::function<void()> onDeviceID;
  };

  TestDeviceKey() : lineage_(std::make_shared<Lineage>()) {}
  explicit TestDeviceKey(std::shared_ptr<Lineage> lineage) : lineage_(std::move(lineage)) {}

  std::string deviceID() const override {
    if (lineage_->onDeviceID) lineage_->onDeviceID();
    return key_->device_id().to_string();
  }
  nb_kit::Bytes publicKey() const override { return key_->public_key(); }
  bool isHardwareBacked() const override { return false; }
  std::expected<nb_kit::Bytes, nb_kit::DeviceKeyError> sign(
      std::span<const std::uint8_t> message) const override {
    if (lineage_->failSign) return std::unexpected(nb_kit::DeviceKeyError::signing("switched"));
    auto signature = key_->sign(message);
    if (!signature) return std::unexpected(nb_kit::DeviceKeyError::signing("OpenSSL"));
    return std::move(*signature);
  }
  std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> replacement()
      const override {
    if (lineage_->onReplacement) lineage_->onReplacement();
    if (lineage_->failReplacement) return std::unexpected(nb_kit::DeviceKeyError::keychain(-1));
    ++lineage_->replacements;
    return std::make_shared<TestDeviceKey>(lineage_);
  }

  Lineage& lineage() const { return *lineage_; }

 private:
  std::shared_ptr<Lineage> lineage_;
  std::shared_ptr<nb_test::TestDeviceSigner> key_ = std::make_shared<nb_test::TestDeviceSigner>();
};

}  // namespace nb_kit_test
