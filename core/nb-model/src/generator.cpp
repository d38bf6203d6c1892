/*
 * Builds a password from one random character of every class in use, then more from the pool of
 * all those classes up to the wanted length. The first step guarantees each class. The final
 * shuffle hides which places it filled.
 */
#include "nb_model/generator.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "nb_base/random.hpp"

namespace nb_model {
namespace {

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "!@#$%^&*()-_=+[]{};:,.?/~";
constexpr std::string_view kLookAlike = "0O1lI|";
constexpr std::size_t kMinLength = 8;
constexpr std::size_t kMaxLength = 128;

std::string filtered(std::string_view chars, bool avoid_ambiguous) {
  std::string out;
  for (char c : chars) {
    if (!avoid_ambiguous || kLookAlike.find(c) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

// `chars` must not be empty; filtering leaves at least 8 characters in each class, the digits
// being the smallest.
char pick(std::string_view chars) {
  return chars[nb_base::random_below(static_cast<std::uint32_t>(chars.size()))];
}

}  // namespace

nb_base::SecretString generate_password(const PasswordOptions& options) {
  std::vector<std::string> classes;
  const std::pair<bool, std::string_view> table[] = {
      {options.lowercase, kLower},
      {options.uppercase, kUpper},
      {options.digits, kDigits},
      {options.symbols, kSymbols},
  };
  for (const auto& [on, chars] : table) {
    if (on) classes.push_back(filtered(chars, options.avoid_ambiguous));
  }
  // The fallback is deliberately unfiltered: it keeps the small L.
  if (classes.empty()) classes.emplace_back(kLower);

  // Leaves room for one character of each class; a length of 0 becomes 8 and 500 becomes 128.
  const std::size_t lower_bound = std::max(kMinLength, classes.size());
  const std::size_t length =
      std::clamp(static_cast<std::size_t>(options.length), lower_bound, kMaxLength);

  // Classes weigh by size: with all on and look-alikes out, the pool holds 25 + 24 + 8 + 25 = 82
  // characters.
  std::string pool;
  for (const auto& c : classes)
    pool += c;

  // Reserved up front, so no partial copy of the password is left behind by growth.
  nb_base::SecretString password;
  password.reserve(length);
  for (const auto& c : classes)
    password.push_back(pick(c));
  while (password.size() < length)
    password.push_back(pick(pool));

  // Fisher–Yates, so the guaranteed characters can land anywhere.
  for (std::size_t i = password.size() - 1; i >= 1; --i) {
    // The bound is i + 1 so that a character may stay put; with i, some orders could never come
    // up.
    const std::size_t j = nb_base::random_below(static_cast<std::uint32_t>(i + 1));
    std::swap(password[i], password[j]);
  }
  return password;
}

}  // namespace nb_model
