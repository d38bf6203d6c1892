// Random passwords for new and changed logins.
#pragma once

#include <cstdint>

#include "nb_base/secret.hpp"

namespace nb_model {

// What `generate_password` draws from; the length is clamped to [max(8, classes in use), 128].
struct PasswordOptions {
  std::uint32_t length = 20;
  bool lowercase = true;
  bool uppercase = true;
  bool digits = true;
  bool symbols = true;
  bool avoid_ambiguous = true;  // leaves out 0 O 1 l I |
};

// An ASCII password with at least one character of every class in use, shuffled uniformly.
// With every class off it falls back to the full lower-case alphabet. Never fails.
nb_base::SecretString generate_password(const PasswordOptions& options);

}  // namespace nb_model
