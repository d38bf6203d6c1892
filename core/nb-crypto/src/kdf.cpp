/*
 * Turns a password and a 16 byte secret key into a root key and two keys expanded from it. The
 * password goes through argon2id and the secret key through HKDF; the two 32 byte results are
 * joined and a further HKDF makes the root, so both are needed to get the same keys. The account
 * id is mixed into each of these steps, so equal inputs give other keys for another account.
 */
#include "nb_crypto/kdf.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"
#include "nb_base/unicode.hpp"
#include "nb_crypto/argon2id.hpp"
#include "nb_crypto/labels.hpp"

namespace nb_crypto {
namespace {

using nb_base::HashAlg;
using nb_base::SecretBytes;

constexpr std::string_view kAlg = "argon2id";

// The bounds are inclusive, so the 65536, 3 and 16 of default_params just pass.
bool meets_minimums(const KdfParams& params) {
  return params.alg == kAlg && params.m_kib >= 65536 && params.t >= 3 && params.p >= 1 &&
         params.salt.size() >= 16;
}

// bytes must hold at least N bytes; the span is built from the bare pointer.
template <std::size_t N>
nb_base::SecretArray<N> to_array(const SecretBytes& bytes) {
  return nb_base::SecretArray<N>(std::span<const std::uint8_t, N>(bytes.data(), N));
}

}  // namespace

KdfParams default_params() {
  KdfParams params{std::string(kAlg), 65536, 3, 4, std::vector<std::uint8_t>(16)};
  nb_base::random_bytes(params.salt);
  return params;
}

// Tests upper bounds only; the lower ones are tested in derive_keys.
bool within_maxima(const KdfParams& params) {
  return params.m_kib <= kMaxKdfMemoryKib && params.t <= kMaxKdfPasses &&
         params.p <= kMaxKdfLanes && params.salt.size() <= kMaxKdfSaltBytes;
}

std::expected<DerivedKeys, CryptoError> derive_keys(std::string_view password,
                                                    std::span<const std::uint8_t, 16> secret_key,
                                                    const nb_base::Uuid& account_id,
                                                    const KdfParams& params) {
  if (!meets_minimums(params)) return std::unexpected(CryptoError::WeakKdfParams);

  // Every secret intermediate lives in a wiping buffer, so each return path wipes it.
  auto normalised = nb_base::nfkd(nb_base::trim_white_space(password));
  if (!normalised) return std::unexpected(CryptoError::Malformed);

  std::vector<std::uint8_t> salt_info(labels::kArgon2Salt.begin(), labels::kArgon2Salt.end());
  salt_info.insert(salt_info.end(), account_id.bytes.begin(), account_id.bytes.end());
  // Argon2 gets 16 bytes derived from the stored salt, whatever its length, and not the salt
  // itself.
  const SecretBytes argon2_salt = nb_base::hkdf(HashAlg::sha256, {}, params.salt, salt_info, 16);

  // A followed by S: the input keying material of the root key.
  SecretBytes a_and_s(64);
  if (auto done = argon2id(std::span(a_and_s).first(32), normalised->bytes(), argon2_salt,
                           params.m_kib, params.t, params.p);
      !done)
    return std::unexpected(done.error());

  const SecretBytes s = nb_base::hkdf(HashAlg::sha256, account_id.bytes, secret_key,
                                      nb_base::as_bytes(labels::kSecretKey), 32);
  // Fills the second half; argon2id wrote the first 32 bytes.
  std::copy(s.begin(), s.end(), a_and_s.begin() + 32);

  const SecretBytes root = nb_base::hkdf(HashAlg::sha256, account_id.bytes, a_and_s,
                                         nb_base::as_bytes(labels::kRoot), 32);
  // Different labels keep the two outputs independent, so one does not reveal the other.
  const SecretBytes unlock =
      nb_base::hkdf_expand(HashAlg::sha256, root, nb_base::as_bytes(labels::kUnlockKey), 32);
  const SecretBytes opaque =
      nb_base::hkdf_expand(HashAlg::sha256, root, nb_base::as_bytes(labels::kOpaquePassword), 32);
  return DerivedKeys{to_array<32>(root), to_array<32>(unlock), to_array<32>(opaque)};
}

}  // namespace nb_crypto
