// Key derivation from the master password and the Secret Key (Argon2id, then HKDF).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/json.hpp"
#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"
#include "nb_crypto/error.hpp"

namespace nb_crypto {

// Argon2id parameters of one account. JSON form: "alg", "m_kib", "t", "p", "salt" (base64url).
struct KdfParams {
  std::string alg;                 // only "argon2id" is accepted
  std::uint32_t m_kib = 0;         // memory cost in KiB, at least 65536
  std::uint32_t t = 0;             // passes, at least 3
  std::uint32_t p = 0;             // lanes, at least 1
  std::vector<std::uint8_t> salt;  // at least 16 bytes

  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// "argon2id", 65536 KiB, 3 passes, 4 lanes and 16 fresh random salt bytes.
KdfParams default_params();

// The keys of an account; all three are secret and wiped when dropped.
struct DerivedKeys {
  nb_base::SecretArray<32> root_key;
  nb_base::SecretArray<32> unlock_key;       // wraps the account keyset
  nb_base::SecretArray<32> opaque_password;  // OPAQUE's password input, the login secret
};

// Derives the account's keys. WeakKdfParams below a minimum (before any work), Kdf when
// Argon2id refuses the parameters or fails, Malformed for a password that is not UTF-8.
// A wrong password or Secret Key is not detected here.
std::expected<DerivedKeys, CryptoError> derive_keys(std::string_view password,
                                                    std::span<const std::uint8_t, 16> secret_key,
                                                    const nb_base::Uuid& account_id,
                                                    const KdfParams& params);

}  // namespace nb_crypto

// As a member of records: json::Codec<KdfParams> reads and writes the JSON form.
template <>
struct nb_base::json::Record<nb_crypto::KdfParams> {
  static constexpr std::string_view name = "KdfParams";
  static void fields(Fields<nb_crypto::KdfParams>& f);
};
