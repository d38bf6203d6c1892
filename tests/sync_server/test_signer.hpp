// A device signer for tests: a fresh software P-256 key, with switches to misbehave.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "nb_sync/signing.hpp"

namespace nb_test {

class TestDeviceSigner : public nb_sync::DeviceSigner {
 public:
  TestDeviceSigner();
  ~TestDeviceSigner() override;

  nb_base::Uuid device_id() const override { return id_; }
  std::vector<std::uint8_t> public_key() const override { return public_key_; }
  std::expected<std::vector<std::uint8_t>, nb_sync::SyncError> sign(
      std::span<const std::uint8_t> message) const override;

  // Pads every signature to this many bytes (to test the sender's length check).
  void set_signature_size(std::optional<std::size_t> size) { signature_size_ = size; }
  // Makes every signature fail with this error.
  void fail_with(std::optional<nb_sync::SyncError> error) { failure_ = std::move(error); }
  int sign_calls() const { return calls_; }

 private:
  struct Key;
  nb_base::Uuid id_ = nb_base::Uuid::v4();
  std::unique_ptr<Key> key_;
  std::vector<std::uint8_t> public_key_;
  std::optional<std::size_t> signature_size_;
  std::optional<nb_sync::SyncError> failure_;
  mutable std::atomic<int> calls_{0};
};

}  // namespace nb_test
