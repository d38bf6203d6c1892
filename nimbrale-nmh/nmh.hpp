// The native-messaging host's own pieces: frames, the introduction and its answer, the origin.
// Shared by the program, its tests and its fuzz target; libc, the standard library and the
// header-only JSON reader only.
#pragma once

#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_ipc/frame.hpp"

namespace nmh {

inline constexpr std::uint32_t kMaxFrame = nb_ipc::kMaxFramePayload;
inline constexpr std::string_view kFallbackReply = R"({"code":"unavailable","t":"error"})";

struct Error {
  std::string_view kind;  // "invalid data", "unexpected end of file", "os error", ...
  std::string message;
  // The one line the host writes to standard error before it exits with status 1.
  std::string line() const { return "Error: " + std::string(kind) + ": " + message; }
};

Error os_error(int errnum);

// Reads until `buffer` is full or the stream ends; the count read. `read` behaves like ::read.
template <class Read>
std::expected<std::size_t, Error> fill(Read&& read, std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = read(buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// One frame: a 4-byte little-endian length, then the payload. Nothing when the stream ends
// while the length is read; a length above kMaxFrame is refused before any payload is read, and
// the payload buffer is allocated only at the checked length.
template <class Read>
std::expected<std::optional<std::vector<std::uint8_t>>, Error> read_frame(Read&& read) {
  nb_ipc::FrameHeader header;
  auto got = fill(read, header);
  if (!got) return std::unexpected(got.error());
  if (*got < header.size()) return std::nullopt;
  const std::uint32_t n = nb_ipc::frame_length(header);
  if (n > kMaxFrame) return std::unexpected(Error{"invalid data", "frame too large"});
  std::vector<std::uint8_t> payload(n);
  got = fill(read, payload);
  if (!got) return std::unexpected(got.error());
  if (*got < n)
    return std::unexpected(Error{"unexpected end of file", "failed to fill whole buffer"});
  return payload;
}

// The extension's origin from the arguments after the program name: Chromium passes it first,
// Firefox passes the manifest path first and the add-on id second.
std::string origin_from_args(std::span<const char* const> args);

// {"caller":origin,"t":"nmh_hello"}, compact with sorted keys; bytes of the origin that are not
// UTF-8 become U+FFFD so that the introduction stays valid JSON.
std::string hello_message(std::string_view origin);

// True when the answer to the introduction is one JSON value (only white space after it) that is
// an object whose one member "t" is the text "ok".
bool hello_accepted(std::span<const std::uint8_t> payload);

// What read_frame gave from the application's socket.
using Frame = std::expected<std::optional<std::vector<std::uint8_t>>, Error>;
// Its reply to a request: nothing (it closed the connection) is the error "app closed the
// connection". Either error makes the host answer the browser with the fallback reply.
std::expected<std::vector<std::uint8_t>, Error> app_reply(Frame frame);
// Its answer to the introduction: nothing, or one that hello_accepted refuses, is the error
// "unexpected hello reply".
std::expected<void, Error> hello_reply(const Frame& frame);

}  // namespace nmh
