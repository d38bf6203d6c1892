// Item opening on arbitrary envelopes: two Envelope texts (wrapped item key, payload) on two
// lines, opened under a fixed vault key. Anything but a clean error or the plaintext is a fault.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_crypto/item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  auto wrapped = nb_proto::from_json(text.substr(0, newline));
  auto payload = nb_proto::from_json(text.substr(newline + 1));
  if (!wrapped || !payload) return 0;

  static const std::array<std::uint8_t, 32> key_bytes = [] {
    std::array<std::uint8_t, 32> k{};
    k.fill(0x42);
    return k;
  }();
  static const nb_crypto::SymKey vault_key(key_bytes, nb_base::Uuid::nil());
  nb_base::Uuid first, second, third;
  first.bytes.fill(1);
  second.bytes.fill(2);
  third.bytes.fill(3);
  const auto opened = nb_crypto::open_item(first, second, third, vault_key,
                                           nb_crypto::SealedItem{*wrapped, *payload});
  if (!opened) {
    const auto e = opened.error();
    if (e != nb_crypto::CryptoError::Unsupported && e != nb_crypto::CryptoError::Decrypt &&
        e != nb_crypto::CryptoError::Malformed)
      std::abort();
  }
  return 0;
}
