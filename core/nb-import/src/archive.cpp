// The ZIP side of a 1PUX archive, read from memory by libzip: nothing is written to disk, and no
// more of "export.data" is unpacked than the limit allows, whatever its header declares.
#include <zip.h>

#include <memory>
#include <optional>

#include "nb_import/readers.hpp"

namespace nb_import::onepux {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* za) const noexcept { zip_discard(za); }
};
struct FileCloser {
  void operator()(zip_file_t* zf) const noexcept { zip_fclose(zf); }
};
struct ErrorFini {
  zip_error_t error;
  ErrorFini() { zip_error_init(&error); }
  ~ErrorFini() { zip_error_fini(&error); }
};

std::uint64_t le(nb_base::ByteView d, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = v << 8 | d[at + static_cast<std::size_t>(i)];
  return v;
}

bool signature(nb_base::ByteView d, std::size_t at, std::uint8_t a, std::uint8_t b) {
  return d[at] == 'P' && d[at + 1] == 'K' && d[at + 2] == a && d[at + 3] == b;
}

// The entry count that the end-of-central-directory record (or its ZIP64 form) declares. libzip
// builds its directory, some hundreds of bytes per entry, before it tells the count, so an archive
// of tiny entries is refused by this count first.
std::optional<std::uint64_t> declared_entries(nb_base::ByteView d) {
  constexpr std::size_t kEocd = 22, kLocator = 20, kEocd64 = 56;
  if (d.size() < kEocd) return std::nullopt;
  const std::size_t lowest = d.size() > kEocd + 0xFFFF ? d.size() - kEocd - 0xFFFF : 0;
  for (std::size_t at = d.size() - kEocd;; --at) {
    if (signature(d, at, 5, 6) && at + kEocd + le(d, at + 20, 2) <= d.size()) {
      std::uint64_t count = le(d, at + 10, 2);
      if (at >= kLocator && signature(d, at - kLocator, 6, 7)) {
        const std::uint64_t record = le(d, at - kLocator + 8, 8);
        if (record <= d.size() - kEocd64 && signature(d, static_cast<std::size_t>(record), 6, 6))
          count = le(d, static_cast<std::size_t>(record) + 32, 8);
      }
      return count;
    }
    if (at == lowest) return std::nullopt;
  }
}

ImportError read_error(zip_error_t* error) {
  return ImportError::malformed(std::string("export.data: ") + zip_error_strerror(error));
}

}  // namespace

std::expected<ExportData, ImportError> read_export_data(nb_base::ByteView data,
                                                        const Limits& limits) {
  if (auto count = declared_entries(data); count && *count > limits.max_entries)
    return std::unexpected(ImportError::too_many_entries(limits.max_entries));

  ErrorFini open_error;
  // The source reads the caller's bytes in place (no copy) and is owned by the archive once
  // that opens.
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &open_error.error);
  if (source == nullptr)
    return std::unexpected(ImportError::malformed(std::string("not a .1pux archive: ") +
                                                  zip_error_strerror(&open_error.error)));
  std::unique_ptr<zip_t, ArchiveCloser> archive(
      zip_open_from_source(source, ZIP_RDONLY, &open_error.error));
  if (!archive) {
    zip_source_free(source);
    return std::unexpected(ImportError::malformed(std::string("not a .1pux archive: ") +
                                                  zip_error_strerror(&open_error.error)));
  }

  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  if (entries < 0 || static_cast<std::uint64_t>(entries) > limits.max_entries)
    return std::unexpected(ImportError::too_many_entries(limits.max_entries));

  ExportData out;
  std::optional<zip_uint64_t> export_index;
  for (zip_int64_t i = 0; i < entries; ++i) {
    // Names in UTF-8, or CP437 (converted) when they are not valid UTF-8.
    const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (raw == nullptr) continue;
    const std::string_view name(raw);
    if (name.starts_with("files/") && !name.ends_with("/")) ++out.attachment_files;
    if (name == "export.data" && !export_index) export_index = static_cast<zip_uint64_t>(i);
  }
  if (!export_index) return std::unexpected(ImportError::malformed("export.data is missing"));

  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), *export_index, 0));
  if (!file) return std::unexpected(ImportError::malformed("export.data is missing"));
  zip_stat_t stat;
  zip_stat_init(&stat);
  const bool sized = zip_stat_index(archive.get(), *export_index, 0, &stat) == 0 &&
                     (stat.valid & ZIP_STAT_SIZE) != 0;
  if (sized && stat.size > limits.max_entry_bytes)
    return std::unexpected(ImportError::too_large(limits.max_entry_bytes));

  // Reading stops one byte past the limit; libzip checks the CRC-32 and the size as the entry
  // ends.
  const std::uint64_t most = limits.max_entry_bytes + 1;
  constexpr std::size_t kChunk = 64 * 1024;
  out.bytes.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(sized ? stat.size + 1 : kChunk, most)));
  while (out.bytes.size() < most) {
    const std::size_t at = out.bytes.size();
    // Within the room reserved for the declared size, so an honest entry is never copied.
    const std::size_t room = out.bytes.capacity() > at ? out.bytes.capacity() - at : kChunk;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::min(room, kChunk), most - at));
    out.bytes.resize(at + want);
    const zip_int64_t n = zip_fread(file.get(), out.bytes.data() + at, want);
    if (n < 0) return std::unexpected(read_error(zip_file_get_error(file.get())));
    out.bytes.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  if (out.bytes.size() > limits.max_entry_bytes)
    return std::unexpected(ImportError::too_large(limits.max_entry_bytes));
  return out;
}

}  // namespace nb_import::onepux
