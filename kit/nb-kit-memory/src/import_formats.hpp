// The in-memory service's own import formats: plain CSV (no quoting) and its sealed export
// document (the magic "NBEX", a salt, a nonce, then JSON sealed under the passphrase).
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

// Login items read from CSV text (ids empty, dated `now`); the error is the invalid message.
std::expected<std::vector<nb_kit::ItemDetail>, std::string> readCsv(
    std::span<const std::uint8_t> data, nb_kit::Date now);

// The export file of the rows under the passphrase, exactly as given.
nb_kit::Bytes sealExport(const std::vector<ExportRow>& rows, std::string_view passphrase,
                         const MockEnvironment& environment);

enum class ExportError { notAnExport, badPassphrase };
// Items read back (ids empty, dated `now`).
std::expected<std::vector<nb_kit::ItemDetail>, ExportError> openExport(
    std::span<const std::uint8_t> data, std::string_view passphrase, nb_kit::Date now);

}  // namespace nb_kit_memory
