// The in-memory service's export file: the magic "NBEX", a salt, a nonce, then its JSON
// document sealed under the passphrase (Argon2id, XChaCha20-Poly1305).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_kit/model.hpp"
#include "nb_kit_memory/environment.hpp"

namespace nb_kit_memory {

// One exported item: "title", "url", "username" and "password".
struct ExportRow {
  std::string title;
  std::string url;
  std::string username;
  nb_kit::SecretString password;
};

// The export file of the rows under the passphrase, exactly as given.
nb_kit::Bytes sealExport(const std::vector<ExportRow>& rows, std::string_view passphrase,
                         const MockEnvironment& environment);

enum class ExportError { notAnExport, badPassphrase };
// Items read back (ids empty, dated `now`).
std::expected<std::vector<nb_kit::ItemDetail>, ExportError> openExport(
    std::span<const std::uint8_t> data, std::string_view passphrase, nb_kit::Date now);

}  // namespace nb_kit_memory
