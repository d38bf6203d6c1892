// The kinds of file the import screen takes, and how one is recognised.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "nb_kit/records.hpp"

namespace nb_kit_flows {

enum class ImportSource { onePux, csv, nimbraleExport };

// "onePux", "csv", "nimbraleExport".
std::string_view rawValue(ImportSource source);
// "1Password export (.1pux)", "CSV", "Nimbrale encrypted export (.nbex)".
std::string_view label(ImportSource source);
// By content first (the export's magic, a ZIP archive), then by the name's extension, then
// text: UTF-8 in its first 4096 bytes.
std::optional<ImportSource> detect(std::string_view fileName, std::span<const std::uint8_t> data);
// The format the vault service reads the source in; an encrypted export with the passphrase
// (empty when none was given).
nb_kit::ImportFormat format(ImportSource source,
                            const std::optional<nb_kit::SecretString>& passphrase);

}  // namespace nb_kit_flows
