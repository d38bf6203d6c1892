// The application's DeviceSigner seen as the sync client's signer.
#pragma once

#include <memory>

#include "nb_ffi/device_signer.hpp"
#include "nb_sync/signing.hpp"

namespace nb_ffi {

// Calls into the application, turning its exceptions into the errors the callers expect.
std::expected<std::vector<std::uint8_t>, CoreError> call_sign(
    DeviceSigner& signer, std::span<const std::uint8_t> message);
std::expected<void, CoreError> call_reset(DeviceSigner& signer);

class SignerAdapter : public nb_sync::DeviceSigner {
 public:
  SignerAdapter(std::shared_ptr<nb_ffi::DeviceSigner> signer, nb_base::Uuid device_id)
      : signer_(std::move(signer)), device_id_(device_id) {}

  // The id read when the adapter was made; the application is not asked again.
  nb_base::Uuid device_id() const override { return device_id_; }
  std::vector<std::uint8_t> public_key() const override { return signer_->public_key(); }
  // A failure is the sync client's DeviceSigner error with the CoreError's display text.
  std::expected<std::vector<std::uint8_t>, nb_sync::SyncError> sign(
      std::span<const std::uint8_t> message) const override;

  const std::shared_ptr<nb_ffi::DeviceSigner>& signer() const { return signer_; }

 private:
  std::shared_ptr<nb_ffi::DeviceSigner> signer_;
  nb_base::Uuid device_id_;
};

}  // namespace nb_ffi
