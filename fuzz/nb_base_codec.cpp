// Every strict decoder of nb_base on the same input. A text that a decoder accepts must be
// exactly what the encoder writes for the decoded bytes (hex up to letter case).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nb_base/codec.hpp"

namespace {

template <class Decode, class Encode>
void check_canonical(std::string_view text, Decode decode, Encode encode) {
  const auto bytes = decode(text);
  if (!bytes) {
    if (bytes.error().message.empty()) std::abort();
    return;
  }
  if (encode(*bytes) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace nb_base;
  check_canonical(text, base64_decode<Bytes>, base64_encode<std::string>);
  check_canonical(text, base64url_decode<Bytes>, base64url_encode<std::string>);
  check_canonical(text, base32_decode<Bytes>, base32_encode<std::string>);
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  if (const auto bytes = hex_decode(text); bytes && hex_encode(*bytes) != lower) std::abort();
  if (const auto secret = base64url_decode<SecretBytes>(text); secret) {
    if (base64url_encode(*secret) != text) std::abort();
  }
  if (const auto value = crockford_decode(text); value) {
    if (crockford_decode(crockford_encode(*value)) != *value) std::abort();
  }
  return 0;
}
