/*
 * Reads a TOTP secret, either as bare base32 text or inside an otpauth URI, and computes the code
 * for a given time. Totp::parse chooses the route by prefix, and both routes decode the secret
 * with decode_secret. The resulting Totp carries everything code_at needs, so codes are computed
 * without further state.
 */
#include "nb_model/totp.hpp"

#include <unicode/utf8.h>

#include <array>
#include <optional>

#include "nb_base/codec.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/unicode.hpp"
#include "nb_base/url.hpp"

namespace nb_model {

namespace {

using Refused = std::unexpected<TotpError>;

// Secrets arrive grouped, padded and in either case: white space, "=" and "-" go anywhere,
// then RFC 4648 base32 without padding.
std::expected<nb_base::SecretBytes, TotpError> decode_secret(std::string_view text) {
  nb_base::SecretString cleaned;
  // Each character read adds at most one byte, so this single reservation is enough and the buffer
  // is not regrown while it holds the secret.
  cleaned.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  for (std::int64_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT advances i itself, which is why the loop header has no increment, and it sets c
    // negative on malformed UTF-8.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return Refused(TotpError::Invalid);
    // Comes before the ASCII limit so that white space beyond ASCII can be skipped as well. "ab
    // cd-ef gh==" is cleaned to "ABCDEFGH".
    if (c == '=' || c == '-' || nb_base::is_white_space(static_cast<char32_t>(c))) continue;
    if (c >= 0x80) return Refused(TotpError::Invalid);
    cleaned.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A'))
                                           : static_cast<char>(c));
  }
  auto secret = nb_base::base32_decode<nb_base::SecretBytes>(cleaned.view());
  if (!secret) return Refused(TotpError::Invalid);
  return std::move(*secret);
}

// An optional "+", then decimal digits only, within the type's range.
template <class Int>
std::optional<Int> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const Int digit = static_cast<Int>(c - '0');
    // Tests for overflow before multiplying, and needs an unsigned Int, since -1 stands for its
    // maximum. For 32 bits, 429496729 followed by 5 gives 4294967295 and passes, while a following
    // 6 is refused.
    if (value > (static_cast<Int>(-1) - digit) / 10) return std::nullopt;
    value = static_cast<Int>(value * 10 + digit);
  }
  return value;
}

std::string ascii_case(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::expected<Totp, TotpError> parse_uri(std::string_view text) {
  auto url = nb_base::Url::parse(text);
  if (!url || !url->host() || url->host()->text != "totp") return Refused(TotpError::Invalid);
  Totp totp;
  bool has_secret = false;
  // Unknown names are ignored, and settings not given keep Totp's defaults. For a repeated name
  // the last value wins, but a malformed earlier one still refuses the whole URI.
  for (const nb_base::FormPair& pair : nb_base::form_decode(url->query().value_or(""))) {
    const std::string key = ascii_case(pair.name, false);
    const std::string_view value = pair.value.view();
    if (key == "secret") {
      auto secret = decode_secret(value);
      if (!secret) return Refused(secret.error());
      totp.secret = std::move(*secret);
      has_secret = true;
    } else if (key == "digits") {
      const auto digits = parse_unsigned<std::uint32_t>(value);
      if (!digits) return Refused(TotpError::Invalid);
      totp.digits = *digits;
    } else if (key == "period") {
      const auto period = parse_unsigned<std::uint64_t>(value);
      if (!period) return Refused(TotpError::Invalid);
      totp.period = *period;
    } else if (key == "algorithm") {
      const std::string name = ascii_case(value, true);
      if (name == "SHA1") {
        totp.algorithm = TotpAlgorithm::Sha1;
      } else if (name == "SHA256") {
        totp.algorithm = TotpAlgorithm::Sha256;
      } else if (name == "SHA512") {
        totp.algorithm = TotpAlgorithm::Sha512;
      } else {
        return Refused(TotpError::Invalid);
      }
    }
  }
  // Checked after the loop because parameters may come in any order. Unlike bare text in
  // Totp::parse, a URI must have a non-empty secret.
  if (!has_secret || totp.secret.empty() || totp.digits < 6 || totp.digits > 10 ||
      totp.period == 0) {
    return Refused(TotpError::Invalid);
  }
  return totp;
}

nb_base::HashAlg hash_of(TotpAlgorithm algorithm) {
  switch (algorithm) {
    case TotpAlgorithm::Sha256:
      return nb_base::HashAlg::sha256;
    case TotpAlgorithm::Sha512:
      return nb_base::HashAlg::sha512;
    case TotpAlgorithm::Sha1:
      break;
  }
  return nb_base::HashAlg::sha1;
}

}  // namespace

std::string_view message(TotpError) noexcept {
  return "invalid TOTP secret or URI";
}

std::expected<Totp, TotpError> Totp::parse(std::string_view text) {
  text = nb_base::trim_white_space(text);
  // The prefix is matched in lower case only, and any other text is treated as a bare secret.
  if (text.starts_with("otpauth://")) return parse_uri(text);
  auto secret = decode_secret(text);
  if (!secret) return Refused(secret.error());
  // A text with no secret bytes at all (an empty field) reads as an empty secret.
  Totp totp;
  totp.secret = std::move(*secret);
  return totp;
}

// RFC 6238 section 4 over RFC 4226 section 5.3 (dynamic truncation).
std::string Totp::code_at(std::uint64_t unix_time) const {
  // Counts whole periods since the epoch: time 59 with period 30 gives 1. A zero period, which
  // parse_uri refuses but a Totp filled in directly may hold, is treated as 1 to avoid dividing by
  // zero.
  const std::uint64_t counter = unix_time / (period == 0 ? 1 : period);
  std::array<std::uint8_t, 8> message{};
  for (int i = 0; i < 8; ++i)
    message[7 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  const nb_base::SecretBytes mac = nb_base::hmac(hash_of(algorithm), secret, message);
  // The offset is 0 to 15, so the last byte read is at most index 18, inside even the 20-byte
  // SHA-1 result.
  const unsigned offset = mac.back() & 0x0F;
  const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                               (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                               static_cast<std::uint32_t>(mac[offset + 3]);
  // From 10 digits on, the modulus exceeds every 31-bit value.
  std::uint64_t modulus = 1;
  // Stopping once the modulus exceeds the value leaves the remainder unchanged and keeps a large
  // digits from overflowing it. For 1284755224 and 6 digits the modulus is 1000000 and the code
  // 755224.
  for (std::uint32_t i = 0; i < digits && modulus <= binary; ++i)
    modulus *= 10;
  std::string code = std::to_string(binary % modulus);
  // Restores leading zeros: 42 with 6 digits becomes "000042".
  if (code.size() < digits) code.insert(0, digits - code.size(), '0');
  return code;
}

}  // namespace nb_model
