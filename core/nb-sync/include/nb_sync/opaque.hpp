// OPAQUE-3DH (RFC 9807) with the OPRF of oprf.hpp, ristretto255-SHA512, identity key stretching.
// The client's registration and login, and the server's half that the loopback test server runs.
// Messages are raw bytes; the callers carry them over HTTP.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "nb_base/secret.hpp"
#include "nb_sync/oprf.hpp"
#include "nb_sync/sync_error.hpp"

namespace nb_sync::opaque {

inline constexpr std::size_t kRegistrationRequestSize = 32;
inline constexpr std::size_t kRegistrationResponseSize = 64;
inline constexpr std::size_t kRegistrationUploadSize = 192;
inline constexpr std::size_t kKe1Size = 96;
inline constexpr std::size_t kKe2Size = 320;
inline constexpr std::size_t kKe3Size = 64;
inline constexpr std::size_t kNonceSize = 32;

using Nonce = nb_base::SecretArray<kNonceSize>;
using SessionKey = nb_base::SecretArray<64>;
using RegistrationRequest = std::array<std::uint8_t, kRegistrationRequestSize>;
using RegistrationResponse = std::array<std::uint8_t, kRegistrationResponseSize>;
using RegistrationUpload = std::array<std::uint8_t, kRegistrationUploadSize>;
using Ke1 = std::array<std::uint8_t, kKe1Size>;
using Ke2 = std::array<std::uint8_t, kKe2Size>;
using Ke3 = std::array<std::uint8_t, kKe3Size>;

// What RFC 9807 leaves to the application. The system always runs with the default (an empty
// context, no identities); the published vectors use other values.
struct Config {
  std::vector<std::uint8_t> context;
  std::vector<std::uint8_t> client_identity;  // empty: the client's static public key
  std::vector<std::uint8_t> server_identity;  // empty: the server's static public key
};

class RegistrationStart;
class LoginStart;

std::expected<RegistrationStart, SyncError> registration_start(
    std::span<const std::uint8_t> password);
// With a given blind and configuration, to replay published vectors.
std::expected<RegistrationStart, SyncError> registration_start(
    std::span<const std::uint8_t> password, const Config& config, const oprf::Scalar& blind);

// A registration between its request and the server's response; finish consumes it.
class RegistrationStart {
 public:
  RegistrationRequest request{};

  // The record the server stores. The export key is derived and wiped.
  std::expected<RegistrationUpload, SyncError> finish(std::span<const std::uint8_t> password,
                                                      std::span<const std::uint8_t> response) &&;
  std::expected<RegistrationUpload, SyncError> finish(std::span<const std::uint8_t> password,
                                                      std::span<const std::uint8_t> response,
                                                      const Nonce& envelope_nonce) &&;

 private:
  friend std::expected<RegistrationStart, SyncError> registration_start(
      std::span<const std::uint8_t>, const Config&, const oprf::Scalar&);
  RegistrationStart() = default;

  Config config_;
  oprf::Scalar blind_;
  oprf::Element blinded_{};
};

struct LoginCompletion {
  Ke3 ke3{};
  SessionKey session_key;
};

// The random inputs of a login: the OPRF blind, the client nonce and the ephemeral key seed.
struct LoginSeeds {
  oprf::Scalar blind;
  Nonce client_nonce;
  Nonce keyshare_seed;
};

std::expected<LoginStart, SyncError> login_start(std::span<const std::uint8_t> password);
std::expected<LoginStart, SyncError> login_start(std::span<const std::uint8_t> password,
                                                 const Config& config, const LoginSeeds& seeds);

// A login between KE1 and KE2; finish consumes it. A wrong password, a server MAC that does
// not verify or another server's record give SyncError BadCredentials.
class LoginStart {
 public:
  Ke1 ke1{};

  std::expected<LoginCompletion, SyncError> finish(std::span<const std::uint8_t> password,
                                                   std::span<const std::uint8_t> ke2) &&;

 private:
  friend std::expected<LoginStart, SyncError> login_start(std::span<const std::uint8_t>,
                                                          const Config&, const LoginSeeds&);
  LoginStart() = default;

  Config config_;
  oprf::Scalar blind_;
  oprf::Element blinded_{};
  oprf::Scalar client_secret_;
  Ke1 transcript_ke1_{};  // the KE1 that entered the transcript, whatever happens to ke1
};

// --- The server's half ---

// The server's long-term keys: the OPRF seed from which each account's OPRF key is expanded,
// and its static key pair.
struct ServerKeys {
  nb_base::SecretArray<64> oprf_seed;
  oprf::KeyPair key_pair;
};
ServerKeys generate_server_keys();
ServerKeys server_keys(std::span<const std::uint8_t, 64> oprf_seed,
                       const oprf::Scalar& private_key);

std::expected<RegistrationResponse, SyncError> create_registration_response(
    const ServerKeys& keys, std::span<const std::uint8_t> request,
    std::span<const std::uint8_t> credential_identifier);

// The random inputs of the server's KE2.
struct Ke2Seeds {
  Nonce masking_nonce;
  Nonce server_nonce;
  Nonce keyshare_seed;
};

// A login on the server between KE2 and KE3.
class ServerLogin {
 public:
  Ke2 ke2{};

  // Verifies the client's MAC; gives the session key, or BadCredentials.
  std::expected<SessionKey, SyncError> finish(std::span<const std::uint8_t> ke3) &&;

 private:
  friend std::expected<ServerLogin, SyncError> generate_ke2(const ServerKeys&,
                                                            std::span<const std::uint8_t>,
                                                            std::span<const std::uint8_t>,
                                                            std::span<const std::uint8_t>,
                                                            const Config&, const Ke2Seeds&);
  ServerLogin() = default;

  nb_base::SecretArray<64> expected_client_mac_;
  SessionKey session_key_;
};

std::expected<ServerLogin, SyncError> generate_ke2(
    const ServerKeys& keys, std::span<const std::uint8_t> record,
    std::span<const std::uint8_t> credential_identifier, std::span<const std::uint8_t> ke1);
std::expected<ServerLogin, SyncError> generate_ke2(
    const ServerKeys& keys, std::span<const std::uint8_t> record,
    std::span<const std::uint8_t> credential_identifier, std::span<const std::uint8_t> ke1,
    const Config& config, const Ke2Seeds& seeds);

}  // namespace nb_sync::opaque
