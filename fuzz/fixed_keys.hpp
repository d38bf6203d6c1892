// Fixed keys for the fuzz targets that open sealed blobs, so that seed inputs made under them
// open: the account keyset's 80 bytes are kid 0x10..., X25519 key 0x20..., Ed25519 seed 0x30...,
// wrapped under a key of 0x42 bytes for account id 0xA1....
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nb_crypto/aad.hpp"
#include "nb_crypto/keys.hpp"

namespace nb_fuzz {

inline std::array<std::uint8_t, 32> filled(std::uint8_t value) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(value);
  return bytes;
}

inline nb_base::Uuid uuid_of(std::uint8_t value) {
  nb_base::Uuid id;
  id.bytes.fill(value);
  return id;
}

inline const nb_base::Uuid& account_id() {
  static const nb_base::Uuid id = uuid_of(0xA1);
  return id;
}

inline const nb_crypto::SymKey& keyset_key() {
  static const nb_crypto::SymKey key(filled(0x42), nb_base::Uuid::nil());
  return key;
}

inline const nb_crypto::AccountKeyset& account_keyset() {
  static const nb_crypto::AccountKeyset keys = [] {
    std::vector<std::uint8_t> plain(16, 0x10);
    plain.resize(48, 0x20);
    plain.resize(80, 0x30);
    const auto wrapped =
        keyset_key().seal(plain, nb_crypto::Aad::build(nb_crypto::Aad::Keyset, account_id()));
    return *nb_crypto::AccountKeyset::unwrap(account_id(), keyset_key(), *wrapped);
  }();
  return keys;
}

}  // namespace nb_fuzz
