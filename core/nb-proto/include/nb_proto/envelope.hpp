// Envelope: the record and JSON text of every sealed blob.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/uuid.hpp"

namespace nb_proto {

// The sealing algorithm; written as the words "xc20p" and "hpke-x25519-chacha".
enum class Alg : std::uint8_t { Xc20p, HpkeX25519Chacha };

// The word of an algorithm, and the algorithm of a word (nullopt for any other text).
std::string_view alg_word(Alg alg) noexcept;
std::optional<Alg> alg_from_word(std::string_view word) noexcept;

struct Envelope {
  std::uint8_t v = 1;  // format version
  Alg alg = Alg::Xc20p;
  nb_base::Uuid kid;              // id of the sealing key, or the key id the sealer passed
  std::vector<std::uint8_t> n;    // nonce; empty for HPKE
  std::vector<std::uint8_t> ct;   // ciphertext followed by the 16-byte tag
  std::vector<std::uint8_t> enc;  // encapsulated key; empty for "xc20p"

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

}  // namespace nb_proto
