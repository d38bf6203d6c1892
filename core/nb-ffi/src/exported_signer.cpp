// The interface's entries of the application's DeviceSigner: each refuses a null handle; what
// sign or reset throw is a signer failure, anything else an internal fault.
#include "nb_ffi/exported.hpp"
#include "nb_ffi/exported_guard.hpp"

namespace nb_ffi::exported {
namespace {

DeviceSigner& signer_of(const Signer& signer) {
  return held(signer, "self", "DeviceSigner");
}

template <class F>
auto signer_call(F body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(CoreError::internal(std::string("device signer: ") + e.what()));
  } catch (...) {
    return std::unexpected(CoreError::internal("device signer: Unknown panic!"));
  }
}

}  // namespace

Infallible<std::string> device_id(const Signer& signer) {
  return guard([&] { return signer_of(signer).device_id(); });
}

Infallible<Bytes> public_key(const Signer& signer) {
  return guard([&] { return Bytes(signer_of(signer).public_key()); });
}

Outcome<Bytes> sign(const Signer& signer, Bytes message) {
  return guard([&] {
    DeviceSigner& s = signer_of(signer);
    return signer_call([&]() -> CoreResult<Bytes> { return s.sign(message); });
  });
}

Outcome<void> reset(const Signer& signer) {
  return guard([&] {
    DeviceSigner& s = signer_of(signer);
    return signer_call([&]() -> CoreResult<void> { return s.reset(); });
  });
}

}  // namespace nb_ffi::exported
