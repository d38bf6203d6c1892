// The frame of the per-user socket and of the native-messaging host's standard streams: the
// payload's length as 4 bytes little-endian, then the payload (one JSON value in UTF-8).
// Header only, libc and the standard library: the host program shares it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nb_ipc {

// The largest payload in either direction; the limit itself is allowed.
inline constexpr std::uint32_t kMaxFramePayload = 1u << 20;
inline constexpr std::size_t kFrameHeaderSize = 4;

using FrameHeader = std::array<std::uint8_t, kFrameHeaderSize>;

constexpr FrameHeader frame_header(std::uint32_t n) noexcept {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
}

// The payload length a header announces (checked against kMaxFramePayload by the reader).
constexpr std::uint32_t frame_length(std::span<const std::uint8_t, kFrameHeaderSize> h) noexcept {
  return std::uint32_t{h[0]} | std::uint32_t{h[1]} << 8 | std::uint32_t{h[2]} << 16 |
         std::uint32_t{h[3]} << 24;
}

// The payload with its header in front (the caller keeps it within the limit).
inline std::string framed(std::string_view payload) {
  const FrameHeader h = frame_header(static_cast<std::uint32_t>(payload.size()));
  std::string out(h.begin(), h.end());
  out += payload;
  return out;
}

}  // namespace nb_ipc
