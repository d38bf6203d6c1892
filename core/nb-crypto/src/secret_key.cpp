/*
 * Converts a 128-bit key to and from a typed form: the prefix N1, 26 Crockford base32 digits that
 * hold the bits from the most significant down, and one check digit taken from the SHA-256 of the
 * bytes. Writing puts dashes between groups; reading first strips dashes and white space, then
 * unpacks the digits and recomputes the check digit. Every way a text can be refused gives the
 * same InvalidSecretKey.
 */
#include "nb_crypto/secret_key.hpp"

#include <unicode/utf8.h>

#include "nb_base/codec.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"
#include "nb_base/unicode.hpp"

namespace nb_crypto {
namespace {

constexpr std::size_t kDigits = 26;  // 3 bits, then 25 digits of 5 bits: 128 bits

// Width in bits of data digit k (counted from 0).
constexpr unsigned digit_bits(std::size_t k) {
  return k == 0 ? 3 : 5;
}

// The mask keeps 5 bits, so the result is 0 to 31 and fits one base32 symbol.
unsigned check_value(std::span<const std::uint8_t, SecretKey::kSize> bytes) {
  return nb_base::sha256(bytes)[0] & 0x1F;
}

// Drops white space and dashes and upper-cases ASCII letters; false for invalid UTF-8.
bool clean(std::string_view text, nb_base::SecretString& out) {
  out.reserve(text.size());
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    // U8_NEXT moves i past the whole character, so its first byte is remembered here to copy all
    // of its bytes below.
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return false;
    if (c == '-' || nb_base::is_white_space(static_cast<char32_t>(c))) continue;
    for (std::int32_t j = start; j < i; ++j) {
      char ch = text[static_cast<std::size_t>(j)];
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      out.push_back(ch);
    }
  }
  return true;
}

}  // namespace

SecretKey SecretKey::generate() {
  nb_base::SecretArray<kSize> bytes;
  nb_base::random_bytes(bytes.span());
  return SecretKey(bytes.span());
}

nb_base::SecretString SecretKey::to_display() const {
  nb_base::SecretString out;
  // 35 is 3 for "N1-", 26 digits, 5 dashes and the check digit.
  out.reserve(35);
  out.append("N1-");
  // Walk the 128 bits from the most significant, taking 3 then 5 at a time.
  std::size_t bit = 0;
  for (std::size_t k = 0; k < kDigits; ++k) {
    unsigned value = 0;
    for (unsigned b = 0; b < digit_bits(k); ++b, ++bit)
      value = (value << 1) | ((bytes_[bit / 8] >> (7 - bit % 8)) & 1u);
    out.push_back(nb_base::crockford_symbol(value));
    // The first group has six digits, the next four have five, and the check digit stands alone
    // after the last dash.
    if (k == 5 || k == 10 || k == 15 || k == 20 || k == 25) out.push_back('-');
  }
  out.push_back(nb_base::crockford_symbol(check_value(bytes_.span())));
  return out;
}

std::expected<SecretKey, CryptoError> SecretKey::parse(std::string_view text) {
  const auto invalid = std::unexpected(CryptoError::InvalidSecretKey);
  nb_base::SecretString cleaned;
  if (!clean(text, cleaned)) return invalid;
  const std::string_view body = cleaned.view();
  // The length is that of the cleaned text, 2 + 26 + 1 = 29, so it does not matter where dashes
  // were typed or left out.
  if (body.size() != 2 + kDigits + 1 || !body.starts_with("N1")) return invalid;

  nb_base::SecretArray<kSize> bytes;
  std::size_t bit = 0;
  for (std::size_t k = 0; k < kDigits; ++k) {
    const auto value = nb_base::crockford_value(body[2 + k]);
    // The first digit holds only 3 bits: a value of 8 or more there is refused, as its upper bits
    // would have no place in the 128.
    if (!value || *value >> digit_bits(k) != 0) return invalid;
    // Bits are only set here, not cleared, so this relies on bytes starting as zeros. Digit 0
    // fills the top three bits of byte 0 and digit 1 the other five.
    for (unsigned b = digit_bits(k); b-- > 0; ++bit)
      if ((*value >> b) & 1u) bytes[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
  }
  const auto check = nb_base::crockford_value(body[2 + kDigits]);
  if (!check || *check != check_value(bytes.span())) return invalid;
  return SecretKey(bytes.span());
}

}  // namespace nb_crypto
