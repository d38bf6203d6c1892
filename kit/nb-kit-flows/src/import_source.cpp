/*
 * Works out the kind of an import file from its first bytes and its name, and turns that kind into
 * texts and into the format the vault takes. A leading signature is tried first, then the file
 * extension, and last whether the start of the content is valid UTF-8. No state is kept between
 * calls.
 */
#include "nb_kit_flows/import_source.hpp"

#include <algorithm>

#include "nb_base/unicode.hpp"

namespace nb_kit_flows {
namespace {

bool startsWith(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// The text after the last dot of the name's last component, in lower case.
std::string extension(std::string_view fileName) {
  // Cutting off the folders first keeps a dot in a folder's name from counting: "a.csv/data" has
  // no extension.
  const auto slash = fileName.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A leading dot does not start an extension: ".csv" gives nothing, while "a.b.csv" gives "csv".
  if (dot == std::string_view::npos || dot == 0) return {};
  return nb_base::to_lower(name.substr(dot + 1)).value_or(std::string());
}

}  // namespace

std::string_view rawValue(ImportSource source) {
  switch (source) {
    case ImportSource::onePux:
      return "onePux";
    case ImportSource::csv:
      return "csv";
    case ImportSource::nimbraleExport:
      break;
  }
  return "nimbraleExport";
}

std::string_view label(ImportSource source) {
  switch (source) {
    case ImportSource::onePux:
      return "1Password export (.1pux)";
    case ImportSource::csv:
      return "CSV";
    case ImportSource::nimbraleExport:
      break;
  }
  return "Nimbrale encrypted export (.nbex)";
}

std::optional<ImportSource> detect(std::string_view fileName, std::span<const std::uint8_t> data) {
  if (startsWith(data, {'N', 'B', 'E', 'X'})) return ImportSource::nimbraleExport;
  // This is the ZIP header, so a ZIP archive counts as onePux whatever its name, even "list.csv".
  if (startsWith(data, {0x50, 0x4B, 0x03, 0x04})) return ImportSource::onePux;
  const std::string ext = extension(fileName);
  if (ext == "1pux") return ImportSource::onePux;
  if (ext == "nbex") return ImportSource::nimbraleExport;
  if (ext == "csv" || ext == "txt") return ImportSource::csv;
  // At most 4096 bytes are looked at. An empty file with an unknown extension has no source, but
  // an empty "x.csv" has already returned above.
  const auto head = data.first(std::min<std::size_t>(data.size(), 4096));
  if (!data.empty() &&
      nb_base::is_valid_utf8({reinterpret_cast<const char*>(head.data()), head.size()})) {
    return ImportSource::csv;
  }
  return std::nullopt;
}

nb_kit::ImportFormat format(ImportSource source,
                            const std::optional<nb_kit::SecretString>& passphrase) {
  switch (source) {
    case ImportSource::onePux:
      return nb_kit::ImportFormat::onePux();
    case ImportSource::csv:
      return nb_kit::ImportFormat::csv();
    case ImportSource::nimbraleExport:
      break;
  }
  // With no passphrase a default-constructed one is passed on; nothing is refused here.
  return nb_kit::ImportFormat::nimbraleEncrypted(passphrase.value_or(nb_kit::SecretString()));
}

}  // namespace nb_kit_flows
