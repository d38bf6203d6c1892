// Small owner-only files (the browser pairings), replaced atomically so that a crash never
// leaves a half-written file behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "nb_ipc/error.hpp"

namespace nb_ipc::private_file {

// The whole content; nothing when the file does not exist. A symbolic link is not followed
// (the system's error) and a file of another user is refused.
std::expected<std::optional<std::vector<std::uint8_t>>, IpcError> read(
    const std::filesystem::path& path);

// Replaces the file with `bytes`, mode 0600, through temp_path(path): the temporary file is
// always created new (whatever lay there before is removed, never followed), written, synced and
// renamed over `path`, and the directory is synced. On failure `path` keeps its content and the
// temporary file may remain.
std::expected<void, IpcError> write(const std::filesystem::path& path,
                                    std::span<const std::uint8_t> bytes);
inline std::expected<void, IpcError> write(const std::filesystem::path& path,
                                           std::string_view text) {
  return write(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The path with its extension replaced by "tmp" ("browser-pairings.json" →
// "browser-pairings.tmp"; a name without extension gets ".tmp").
std::filesystem::path temp_path(const std::filesystem::path& path);

}  // namespace nb_ipc::private_file
