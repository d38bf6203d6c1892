// BLAKE3, the unkeyed hash mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nb_base {

// The 32-byte BLAKE3 hash of the input.
std::array<std::uint8_t, 32> blake3(std::span<const std::uint8_t> input);

// Extended output of any length (its first 32 bytes are blake3(input)).
std::vector<std::uint8_t> blake3_xof(std::span<const std::uint8_t> input, std::size_t length);

}  // namespace nb_base
