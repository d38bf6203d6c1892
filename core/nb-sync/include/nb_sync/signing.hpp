// The device signature of a request: the device key behind `DeviceSigner`, and `Unsigned`,
// which gathers the signed texts and yields the five signature headers.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"
#include "nb_sync/sync_error.hpp"

namespace nb_sync {

// The device's P-256 key. Implementations are shared across threads.
class DeviceSigner {
 public:
  virtual ~DeviceSigner() = default;
  // The device id; the signature's key id.
  virtual nb_base::Uuid device_id() const = 0;
  // The uncompressed SEC1 public key (65 bytes) that goes into the enrolment record.
  virtual std::vector<std::uint8_t> public_key() const = 0;
  // ECDSA P-256 with SHA-256 over the unhashed message; the raw r || s form, 64 bytes.
  virtual std::expected<std::vector<std::uint8_t>, SyncError> sign(
      std::span<const std::uint8_t> message) const = 0;
  // The same, suspending while the key signs; by default it completes with sign(). The message
  // holds the session token, so it travels in wiping storage.
  virtual asio::awaitable<std::expected<std::vector<std::uint8_t>, SyncError>> sign_async(
      nb_base::SecretBytes message) const;
};

// The five header values of a signed request.
struct SignedHeaders {
  std::string content_digest;     // "content-digest"
  nb_base::SecretString session;  // "nb-session"
  std::string timestamp;          // "nb-ts"
  std::string signature_input;    // "signature-input"
  std::string signature;          // "signature"
};

// A request signature before the device has signed it.
class Unsigned {
 public:
  Unsigned(const DeviceSigner& signer, std::string_view method, std::string_view target_uri,
           std::span<const std::uint8_t> body, std::string_view session, std::int64_t created,
           std::string_view nonce);
  Unsigned(const Unsigned&) = delete;
  Unsigned& operator=(const Unsigned&) = delete;
  // The signature base the device signs; it holds the session token.
  const nb_base::SecretString& base() const { return base_; }

  // Takes the 64-byte raw signature; any other length is a DeviceSigner error.
  std::expected<SignedHeaders, SyncError> finish(std::span<const std::uint8_t> signature) &&;

 private:
  std::string content_digest_;
  nb_base::SecretString session_;
  std::string timestamp_;
  std::string params_;
  nb_base::SecretString base_;
};

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::int64_t unix_now();

}  // namespace nb_sync
