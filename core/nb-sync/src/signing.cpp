/*
 * Prepares the text a device signs for an HTTP request and turns the finished signature into
 * headers. Unsigned computes the digest, timestamp and parameters once, so the signed text and the
 * headers sent carry identical values.
 */
#include "nb_sync/signing.hpp"

#include "nb_base/environment.hpp"
#include "nb_proto/httpsig.hpp"

namespace nb_sync {

asio::awaitable<std::expected<std::vector<std::uint8_t>, SyncError>> DeviceSigner::sign_async(
    nb_base::SecretBytes message) const {
  // The default runs sign directly inside the coroutine, without suspending.
  co_return sign(message);
}

Unsigned::Unsigned(const DeviceSigner& signer, std::string_view method, std::string_view target_uri,
                   std::span<const std::uint8_t> body, std::string_view session,
                   std::int64_t created, std::string_view nonce)
    : content_digest_(nb_proto::content_digest(body)),
      session_(session),
      timestamp_(std::to_string(created)),
      params_(nb_proto::signature_params(created, signer.device_id(), nonce)) {
  // Only ASCII letters are changed, independent of locale: "get" is signed as "GET".
  std::string upper(method);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  base_ =
      nb_proto::signature_base(upper, target_uri, content_digest_, session_, timestamp_, params_);
}

// Callable only on an rvalue, because it moves the stored strings out; a wrong signature length
// fails before anything is moved.
std::expected<SignedHeaders, SyncError> Unsigned::finish(
    std::span<const std::uint8_t> signature) && {
  if (signature.size() != 64) {
    return std::unexpected(SyncError(SyncError::DeviceSigner{
        "device signature must be 64 bytes (r||s), got " + std::to_string(signature.size())}));
  }
  return SignedHeaders{std::move(content_digest_), std::move(session_), std::move(timestamp_),
                       nb_proto::signature_input_header(params_),
                       nb_proto::signature_header(signature)};
}

std::int64_t unix_now() {
  return nb_base::system_unix_now();
}

}  // namespace nb_sync
