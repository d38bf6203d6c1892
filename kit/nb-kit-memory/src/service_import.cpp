// Import and export of the in-memory service.
#include "csv.hpp"
#include "draw.hpp"
#include "import_formats.hpp"
#include "nb_base/unicode.hpp"
#include "service_state.hpp"
#include "text.hpp"

namespace nb_kit_memory {

// Reads import files into items, merges them into the vault and writes the encrypted export.
// Preview and commit both go through importedItems and isDuplicate, but only commit changes items.
// They hold no shared result, so commit reads the data again. All three public steps need an
// unlocked account.
Result<std::vector<nb_kit::ItemDetail>> MockVaultService::State::importedItems(
    const SecretBytes& data, const nb_kit::ImportFormat& format) const {
  using Format = nb_kit::ImportFormat::Kind;
  switch (format.kind) {
    case Format::onePux:
      return invalid("the mock vault cannot read .1pux files");
    case Format::csv: {
      auto read = readCsv(data, now());
      if (!read) return invalid(std::move(read.error()));
      return std::move(*read);
    }
    case Format::nimbraleEncrypted: {
      auto read = openExport(data, format.passphrase.view(), now());
      if (read) return std::move(*read);
      // Kept apart from other failures so that the caller can ask for the passphrase again instead
      // of rejecting the file.
      if (read.error() == ExportError::badPassphrase) return fail(Kind::badCredentials);
      return invalid("not a Nimbrale export");
    }
  }
  return invalid("not a Nimbrale export");
}

// Title, username and first address must be equal, with case respected. Passwords and further
// addresses are ignored, and an item without an address matches only another without one.
bool MockVaultService::State::isDuplicate(const nb_kit::ItemDetail& candidate) const {
  auto firstURL = [](const nb_kit::ItemDetail& item) {
    return item.urls.empty() ? std::nullopt : std::optional<std::string_view>(item.urls.front());
  };
  for (const auto& [id, item] : items) {
    if (item.title == candidate.title && item.username == candidate.username &&
        firstURL(item) == firstURL(candidate))
      return true;
  }
  return false;
}

Result<nb_kit::ImportPreview> MockVaultService::State::importPreview(
    const SecretBytes& data, const nb_kit::ImportFormat& format) const {
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  auto read = importedItems(data, format);
  if (!read) return std::unexpected(read.error());
  nb_kit::ImportPreview preview;
  preview.total = preview.logins = static_cast<std::int64_t>(read->size());
  // Compares with the vault alone. Two equal rows in the file count as no duplicates here, yet
  // commit finds the second one, because the first is in the vault by then.
  for (const auto& item : *read)
    preview.duplicates += isDuplicate(item) ? 1 : 0;
  return preview;
}

Result<nb_kit::ImportReport> MockVaultService::State::importCommit(
    const SecretBytes& data, const nb_kit::ImportFormat& format,
    nb_kit::DuplicateHandling duplicates) {
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  auto read = importedItems(data, format);
  if (!read) return std::unexpected(read.error());
  nb_kit::ImportReport report;
  for (auto& item : *read) {
    if (isDuplicate(item)) {
      if (duplicates == nb_kit::DuplicateHandling::skip) {
        ++report.skippedDuplicates;
        continue;
      }
      // The new title is not checked again, so importing the same file twice can produce several
      // items with this suffix.
      item.title += " (imported)";
      ++report.renamedDuplicates;
    }
    // A fresh id means an import can never overwrite an existing item.
    item.id = upperUuid(environment);
    dirty.insert(item.id);
    report.itemIDs.push_back(item.id);
    // Copied first, because the item is moved away in the same call that needs its id.
    std::string id = item.id;
    items.emplace(std::move(id), std::move(item));
  }
  // Renamed items are included. Five rows with two duplicates give 3 imported when skipping and 5
  // when renaming.
  report.imported = static_cast<std::int64_t>(report.itemIDs.size());
  return report;
}

Result<Bytes> MockVaultService::State::exportEncrypted(const SecretString& passphrase) const {
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  // Surrounding spaces do not count towards the length, so eight letters with two spaces on each
  // side are refused. The passphrase is still used as typed for sealing, so an import needs the
  // same spaces.
  if (characterCount(nb_base::trim_white_space(passphrase.view())) < 10)
    return invalid("export passphrase must be at least 10 characters");
  std::vector<ExportRow> rows;
  rows.reserve(items.size());
  for (const auto& [id, item] : items) {
    // Only these four fields are exported; further addresses are dropped and absent values become
    // empty.
    rows.push_back({.title = item.title,
                    .url = item.urls.empty() ? std::string() : item.urls.front(),
                    .username = item.username.value_or(""),
                    .password = item.password.value_or(SecretString())});
  }
  return sealExport(rows, passphrase.view(), environment);
}

}  // namespace nb_kit_memory
