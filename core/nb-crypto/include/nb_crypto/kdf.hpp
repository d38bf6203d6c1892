// Key derivation from the master password and the Secret Key (Argon2id, then HKDF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"
#include "nb_crypto/error.hpp"
#include "nb_proto/kdf_params.hpp"

namespace nb_crypto {

// Argon2id parameters of one account: the record, with its JSON form, that accounts and server
// replies carry. derive_keys enforces "argon2id", m_kib >= 65536, t >= 3, p >= 1 and a salt of
// at least 16 bytes.
using KdfParams = nb_proto::KdfParams;

// "argon2id", 65536 KiB, 3 passes, 4 lanes and 16 fresh random salt bytes.
KdfParams default_params();

// The most one derivation may cost. derive_keys sets no maximum: callers that take parameters
// from outside (a server, the vault file, an export file) check them first, or a pass count of
// 2^32 - 1 holds a thread for ever.
inline constexpr std::uint32_t kMaxKdfMemoryKib = 1048576;  // 1 GiB
inline constexpr std::uint32_t kMaxKdfPasses = 10;
inline constexpr std::uint32_t kMaxKdfLanes = 16;
inline constexpr std::size_t kMaxKdfSaltBytes = 64;
bool within_maxima(const KdfParams& params);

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
