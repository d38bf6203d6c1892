// Time-based one-time passwords (RFC 6238 over RFC 4226) from an otpauth URI or a bare base32
// secret.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nb_base/secret.hpp"

namespace nb_model {

enum class TotpAlgorithm { Sha1, Sha256, Sha512 };

// The single reason a text is refused; there is no finer one.
enum class TotpError { Invalid };

// "invalid TOTP secret or URI".
std::string_view message(TotpError error) noexcept;

// TOTP settings; made only by `parse`, so `period` is never 0 and `secret` never empty.
struct Totp {
  nb_base::SecretBytes secret;
  std::uint64_t period = 30;
  std::uint32_t digits = 6;
  TotpAlgorithm algorithm = TotpAlgorithm::Sha1;

  // An "otpauth://totp/..." URI, or a bare base32 secret (spaces, dashes, "=" and case ignored).
  static std::expected<Totp, TotpError> parse(std::string_view text);

  // The code at a Unix time, exactly `digits` decimal digits.
  std::string code_at(std::uint64_t unix_time) const;
};

}  // namespace nb_model
