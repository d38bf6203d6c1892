// Pairing a browser extension: the X25519 exchange, the pairing key and the six fingerprint
// words both ends show, and the proof by which the extension shows it holds the key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/codec.hpp"
#include "nb_base/secret.hpp"

namespace nb_bridge {

using Key32 = nb_base::SecretArray<32>;
using PublicKey = std::span<const std::uint8_t, 32>;

// 256 distinct lower-case words of three to eight letters, indexed by a fingerprint byte. The
// browser extension shows words from the same table.
extern const std::array<std::string_view, 256> kWordTable;

struct Pairing {
  std::vector<std::string> words;  // six
  Key32 key;

  // salt = SHA-256(salt label || browser || app); PRK = HKDF-Extract(salt, shared);
  // key = HKDF-Expand(PRK, key label, 32); the words index the table by
  // HKDF-Expand(PRK, fingerprint label, 6).
  static Pairing derive(std::span<const std::uint8_t, 32> shared, PublicKey browser_public,
                        PublicKey app_public);
};

// The application's side of one exchange; the private key is wiped when it is dropped.
class X25519Pair {
 public:
  static X25519Pair generate();
  const std::array<std::uint8_t, 32>& public_key() const noexcept { return public_; }
  // Nothing when the peer's key is of low order (the result would be all zero).
  std::optional<Key32> shared_with(PublicKey peer) const;

 private:
  Key32 private_;
  std::array<std::uint8_t, 32> public_{};
};

// The proof's fixed nonce: 0x03 and eleven zero bytes.
inline constexpr std::array<std::uint8_t, 12> kProofNonce = {3};

// True when `proof` is AES-256-GCM under the key, with the proof nonce and the confirmation
// label as associated data, of exactly the pairing id's text.
bool proof_matches(std::span<const std::uint8_t, 32> key, std::string_view pairing_id,
                   nb_base::ByteView proof);

}  // namespace nb_bridge
