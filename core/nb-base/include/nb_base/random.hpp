// The operating system's random source. A failure of the source is not recoverable: the process
// prints a message and aborts rather than continue with predictable keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nb_base {

// Fills the buffer with random bytes.
void random_bytes(std::span<std::uint8_t> out) noexcept;

// A uniformly distributed number in [0, upper) (upper > 0), without modulo bias.
std::uint32_t random_below(std::uint32_t upper) noexcept;

}  // namespace nb_base
