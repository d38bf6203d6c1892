// The ZIP side of a 1PUX archive, read from memory by libzip: nothing is written to disk, and no
// more of "export.data" is unpacked than the limit allows, whatever its header declares. The
// entry's DEFLATE stream is unpacked here, with its CRC-32 checked as it is read.
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "nb_base/shared_library.hpp"
#include "nb_import/readers.hpp"

namespace nb_import::onepux {
namespace {

// libzip is opened on the first archive read rather than linked: with the bzip2 library behind
// it, it would load at every start of the application, which imports nothing then.
struct ZipLibrary {
  decltype(&::zip_discard) discard;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_error_init) error_init;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_error_set) error_set;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_file_get_error) file_get_error;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_get_name) get_name;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_open_from_source) open_from_source;
  decltype(&::zip_source_buffer_create) source_buffer_create;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_stat_index) stat_index;
  decltype(&::zip_stat_init) stat_init;
};

std::expected<ZipLibrary, std::string> open_zip_library() {
  auto library = nb_base::SharedLibrary::open(NB_ZIP_LIBRARY);
  if (!library) return std::unexpected(library.error());
  const auto find = [&](auto& function, const char* name) { library->find(function, name); };
  ZipLibrary zip{};
  find(zip.discard, "zip_discard");
  find(zip.fclose, "zip_fclose");
  find(zip.error_init, "zip_error_init");
  find(zip.error_fini, "zip_error_fini");
  find(zip.error_set, "zip_error_set");
  find(zip.error_strerror, "zip_error_strerror");
  find(zip.file_get_error, "zip_file_get_error");
  find(zip.fopen_index, "zip_fopen_index");
  find(zip.fread, "zip_fread");
  find(zip.get_name, "zip_get_name");
  find(zip.get_num_entries, "zip_get_num_entries");
  find(zip.open_from_source, "zip_open_from_source");
  find(zip.source_buffer_create, "zip_source_buffer_create");
  find(zip.source_free, "zip_source_free");
  find(zip.stat_index, "zip_stat_index");
  find(zip.stat_init, "zip_stat_init");
  if (!library->missing().empty()) return std::unexpected(library->missing());
  return zip;
}

// Opened once, on the first call, and kept for the life of the process.
const std::expected<ZipLibrary, std::string>& zip_library() {
  static const std::expected<ZipLibrary, std::string> library = open_zip_library();
  return library;
}

// Only once the library is open.
const ZipLibrary& zip() {
  return *zip_library();
}

struct ArchiveCloser {
  void operator()(zip_t* za) const noexcept { zip().discard(za); }
};
struct FileCloser {
  void operator()(zip_file_t* zf) const noexcept { zip().fclose(zf); }
};
struct ErrorFini {
  zip_error_t error;
  ErrorFini() { zip().error_init(&error); }
  ~ErrorFini() { zip().error_fini(&error); }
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
        if (d.size() >= kEocd64 && record <= d.size() - kEocd64 &&
            signature(d, static_cast<std::size_t>(record), 6, 6))
          count = le(d, static_cast<std::size_t>(record) + 32, 8);
      }
      return count;
    }
    if (at == lowest) return std::nullopt;
  }
}

ImportError not_an_archive(zip_error_t* error) {
  return ImportError::malformed(std::string("not a .1pux archive: ") + zip().error_strerror(error));
}

ImportError read_error(std::string_view text) {
  return ImportError::malformed("export.data: " + std::string(text));
}

constexpr std::size_t kInChunk = 64 * 1024;
constexpr std::size_t kOutChunk = 256 * 1024;

// zlib's state, its window of unpacked bytes included, in blocks wiped when zlib frees them.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);
voidpf wiping_alloc(voidpf, uInt items, uInt size) {
  const std::size_t n = std::size_t{items} * size;
  auto* p = static_cast<unsigned char*>(::operator new(n + kBlockHeader, std::nothrow));
  if (p == nullptr) return Z_NULL;
  std::memcpy(p, &n, sizeof n);
  return p + kBlockHeader;
}
void wiping_free(voidpf, voidpf address) {
  auto* p = static_cast<unsigned char*>(address) - kBlockHeader;
  std::size_t n = 0;
  std::memcpy(&n, p, sizeof n);
  nb_base::wipe(address, n);
  ::operator delete(p);
}

// Turns an entry's stored bytes into its contents, computing their CRC-32, and never produces
// more than `most` bytes however much the input would give. Of those it keeps the first `keep` in
// `out`, which grows in capped steps and so never holds more; the rest are only counted and
// checked, for the error they make.
class Unpacker {
 public:
  Unpacker(bool deflated, nb_base::SecretBytes& out, std::uint64_t most, std::uint64_t keep)
      : deflated_(deflated), out_(out), most_(most), keep_(std::min(keep, most)) {
    if (!deflated_) return;
    z_.zalloc = wiping_alloc;
    z_.zfree = wiping_free;
    ready_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
  }
  ~Unpacker() {
    if (deflated_ && ready_) inflateEnd(&z_);
  }
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  bool ready() const noexcept { return ready_; }
  bool full() const noexcept { return produced_ >= most_; }
  bool ended() const noexcept { return ended_; }
  std::uint64_t produced() const noexcept { return produced_; }
  std::uint32_t crc() const noexcept { return static_cast<std::uint32_t>(crc_); }

  // The text of a fault of the stream, or null.
  const char* feed(nb_base::ByteView in) {
    if (!deflated_) {
      take(in.data(), static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), room())));
      return nullptr;
    }
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = static_cast<uInt>(in.size());
    // Until the input is used up and zlib holds no output back for want of room.
    while (!ended_ && !full() && (z_.avail_in > 0 || z_.avail_out == 0)) {
      const auto space = static_cast<std::size_t>(std::min<std::uint64_t>(kOutChunk, room()));
      z_.next_out = scratch_.data();
      z_.avail_out = static_cast<uInt>(space);
      const int status = inflate(&z_, Z_NO_FLUSH);
      take(scratch_.data(), space - z_.avail_out);
      if (status == Z_STREAM_END)
        ended_ = true;
      else if (status == Z_BUF_ERROR)
        break;
      else if (status != Z_OK)
        return z_.msg != nullptr ? z_.msg : "invalid compressed data";
    }
    return nullptr;
  }

 private:
  std::uint64_t room() const noexcept { return most_ - std::min(most_, produced_); }

  void take(const std::uint8_t* data, std::size_t n) {
    crc_ = crc32(crc_, data, static_cast<uInt>(n));
    produced_ += n;
    const auto kept = static_cast<std::size_t>(
        std::min<std::uint64_t>(n, keep_ - std::min<std::uint64_t>(keep_, out_.size())));
    if (kept == 0) return;
    // Doubling, but never past what is kept: a vector left to grow itself would double past it
    // and hold the old buffer and the new at once.
    const std::size_t need = out_.size() + kept;
    if (need > out_.capacity()) {
      out_.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(keep_, std::max<std::uint64_t>(need, 2 * out_.capacity()))));
    }
    out_.insert(out_.end(), data, data + kept);
  }

  bool deflated_;
  nb_base::SecretBytes& out_;
  std::uint64_t most_, keep_;
  std::uint64_t produced_ = 0;
  nb_base::SecretBytes scratch_ = nb_base::SecretBytes(deflated_ ? kOutChunk : 0);
  z_stream z_{};
  bool ready_ = true;
  bool ended_ = false;
  uLong crc_ = crc32(0, Z_NULL, 0);
};

}  // namespace

std::expected<ExportData, ImportError> read_export_data(nb_base::ByteView data,
                                                        const Limits& limits) {
  if (auto count = declared_entries(data); count && *count > limits.max_entries)
    return std::unexpected(ImportError::too_many_entries(limits.max_entries));

  if (!zip_library())
    return std::unexpected(
        ImportError::unsupported(".1pux archives cannot be read: " + zip_library().error()));
  ErrorFini open_error;
  // libzip opens empty bytes as an empty archive, but they hold no archive at all.
  if (data.empty()) {
    zip().error_set(&open_error.error, ZIP_ER_NOZIP, 0);
    return std::unexpected(not_an_archive(&open_error.error));
  }
  // The source reads the caller's bytes in place (no copy) and is owned by the archive once
  // that opens.
  zip_source_t* source = zip().source_buffer_create(data.data(), data.size(), 0, &open_error.error);
  if (source == nullptr) return std::unexpected(not_an_archive(&open_error.error));
  std::unique_ptr<zip_t, ArchiveCloser> archive(
      zip().open_from_source(source, ZIP_RDONLY, &open_error.error));
  if (!archive) {
    zip().source_free(source);
    return std::unexpected(not_an_archive(&open_error.error));
  }

  const zip_int64_t entries = zip().get_num_entries(archive.get(), 0);
  if (entries < 0 || static_cast<std::uint64_t>(entries) > limits.max_entries)
    return std::unexpected(ImportError::too_many_entries(limits.max_entries));

  ExportData out;
  std::optional<zip_uint64_t> export_index;
  for (zip_int64_t i = 0; i < entries; ++i) {
    // Names in UTF-8, or CP437 (converted) when they are not valid UTF-8.
    const char* raw = zip().get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (raw == nullptr) continue;
    const std::string_view name(raw);
    if (name.starts_with("files/") && !name.ends_with("/")) ++out.attachment_files;
    if (name == "export.data" && !export_index) export_index = static_cast<zip_uint64_t>(i);
  }
  if (!export_index) return std::unexpected(ImportError::malformed("export.data is missing"));

  zip_stat_t stat;
  zip().stat_init(&stat);
  if (zip().stat_index(archive.get(), *export_index, 0, &stat) != 0)
    return std::unexpected(ImportError::malformed("export.data is missing"));
  const bool deflated = stat.comp_method == ZIP_CM_DEFLATE;
  if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0 || (!deflated && stat.comp_method != ZIP_CM_STORE) ||
      ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE))
    return std::unexpected(ImportError::malformed("export.data is missing"));
  // The entry's bytes as stored: the unpacking is ours, so that zlib's window is wiped too.
  std::unique_ptr<zip_file_t, FileCloser> file(
      zip().fopen_index(archive.get(), *export_index, ZIP_FL_COMPRESSED));
  if (!file) return std::unexpected(ImportError::malformed("export.data is missing"));
  const bool sized = (stat.valid & ZIP_STAT_SIZE) != 0;
  if (sized && stat.size > limits.max_entry_bytes)
    return std::unexpected(ImportError::too_large(limits.max_entry_bytes));

  // An honest entry fills one buffer of the size its directory declares; bytes past that size
  // are an error, and only counted.
  const std::uint64_t most = limits.max_entry_bytes + 1;
  Unpacker unpacker(deflated, out.bytes, most, sized ? stat.size : most);
  if (!unpacker.ready()) return std::unexpected(read_error("cannot start decompression"));
  if (sized) out.bytes.reserve(static_cast<std::size_t>(stat.size));
  nb_base::SecretBytes chunk(kInChunk);
  for (;;) {
    const zip_int64_t n = zip().fread(file.get(), chunk.data(), chunk.size());
    if (n < 0)
      return std::unexpected(read_error(zip().error_strerror(zip().file_get_error(file.get()))));
    if (n == 0) break;
    if (auto fault = unpacker.feed({chunk.data(), static_cast<std::size_t>(n)}))
      return std::unexpected(read_error(fault));
    if (unpacker.full() || unpacker.ended()) break;
  }
  if (unpacker.produced() > limits.max_entry_bytes)
    return std::unexpected(ImportError::too_large(limits.max_entry_bytes));
  if (deflated && !unpacker.ended())
    return std::unexpected(read_error("unexpected end of compressed data"));
  if ((stat.valid & ZIP_STAT_CRC) != 0 && unpacker.crc() != stat.crc)
    return std::unexpected(read_error("CRC error"));
  if (sized && unpacker.produced() != stat.size)
    return std::unexpected(read_error("size differs from the archive's directory"));
  return out;
}

}  // namespace nb_import::onepux
