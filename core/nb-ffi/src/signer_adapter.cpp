/*
 * Calls the application's device signer so that its exceptions stop here as Internal errors, which
 * SignerAdapter then passes to the sync client as text in that client's own error type.
 */
#include "signer_adapter.hpp"

#include <exception>

namespace nb_ffi {
namespace {

// The result type is that of the call, so one wrapper serves both sign and reset. An error that
// the signer returns instead of throwing passes through unchanged.
template <class F>
auto guarded(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    return std::unexpected(CoreError::internal(std::string("device signer: ") + e.what()));
  } catch (...) {
    return std::unexpected(CoreError::internal("device signer: unknown failure"));
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CoreError> call_sign(
    DeviceSigner& signer, std::span<const std::uint8_t> message) {
  return guarded([&] { return signer.sign(message); });
}

std::expected<void, CoreError> call_reset(DeviceSigner& signer) {
  return guarded([&] { return signer.reset(); });
}

std::expected<std::vector<std::uint8_t>, nb_sync::SyncError> SignerAdapter::sign(
    std::span<const std::uint8_t> message) const {
  // The application gets its own copy: the message holds the session token.
  const nb_base::SecretBytes copy(message.begin(), message.end());
  auto signature = call_sign(*signer_, copy);
  if (!signature)
    return std::unexpected(nb_sync::SyncError::DeviceSigner{signature.error().to_string()});
  return std::move(*signature);
}

}  // namespace nb_ffi
