// Random values drawn from a MockEnvironment's source.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nb_kit_memory/environment.hpp"

namespace nb_kit_memory {

// Bytes for identifiers and tokens. A source that fails ends the process: a predictable token
// is worse than none (as with the core's random source).
void drawOrAbort(const MockEnvironment& environment, std::span<std::uint8_t> out);

// A random (version 4) UUID: hyphenated upper case, or lower case.
std::string upperUuid(const MockEnvironment& environment);
std::string lowerUuid(const MockEnvironment& environment);

// 32 random bytes in unpadded base64url: 43 characters.
std::string randomToken(const MockEnvironment& environment);

}  // namespace nb_kit_memory
