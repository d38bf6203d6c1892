// Builds ZIP archives in memory for the tests, with the faults a reader must catch: a CRC or an
// uncompressed size that lies, names without the UTF-8 flag, ZIP64 records.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nb_test::zip {

using Bytes = std::vector<std::uint8_t>;

// One archive member, plus optional lies about it. The setters return the entry itself, so they
// can be chained, as in Entry("a", "b").with_crc(0).declaring(9). An override replaces just its
// own field; the rest is still worked out from data.
struct Entry {
  Entry(std::string entry_name, std::string entry_data, bool deflated = true)
      : name(std::move(entry_name)), data(std::move(entry_data)), deflate(deflated) {}
  Entry& without_utf8_flag() { return utf8_flag = false, *this; }
  Entry& with_crc(std::uint32_t value) { return crc = value, *this; }
  Entry& declaring(std::uint64_t size) { return declared_size = size, *this; }
  // Replaces the bytes of the body alone. The method field still follows deflate, and CRC and size
  // still describe data.
  Entry& storing(Bytes bytes) { return compressed = std::move(bytes), *this; }

  std::string name;  // raw bytes
  std::string data;
  bool deflate = true;
  bool utf8_flag = true;
  std::optional<std::uint32_t> crc;            // written instead of the real CRC-32
  std::optional<std::uint64_t> declared_size;  // written instead of the real size
  std::optional<Bytes> compressed;             // written instead of the real compressed bytes
};

inline Bytes raw_deflate(std::string_view data) {
  z_stream z{};
  // Negative window bits give a bare deflate stream without zlib header and trailer, which is what
  // a ZIP member holds.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives an upper limit for the output, so a single Z_FINISH call can complete the
  // stream; any other outcome throws.
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Collects entries in order and writes nothing until build(), which leaves them unchanged and can
// be called again.
class Builder {
 public:
  // ZIP64: every size and offset moves into the ZIP64 extra fields and end records.
  explicit Builder(bool zip64 = false) : zip64_(zip64) {}

  Builder& add(Entry e) {
    entries_.push_back(std::move(e));
    return *this;
  }
  Builder& add(std::string name, std::string data, bool deflate = true) {
    return add(Entry(std::move(name), std::move(data), deflate));
  }

  // Walks the entries once, writing local headers and bodies to out while gathering the directory
  // in central. The directory is appended afterwards, followed by the end records.
  Bytes build() const {
    Bytes out, central;
    for (const auto& e : entries_) {
      // Taken before the local header is written, because the directory entry must point at its
      // start.
      const std::uint64_t offset = out.size();
      const Bytes body = e.compressed ? *e.compressed
                         : e.deflate  ? raw_deflate(e.data)
                                      : Bytes(e.data.begin(), e.data.end());
      // The checksum covers the uncompressed data, even when the body was replaced.
      const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(crc32(
          0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
      const std::uint64_t size = e.declared_size.value_or(e.data.size());
      const std::uint16_t flags = e.utf8_flag ? 0x0800 : 0;
      const std::uint16_t method = e.deflate ? 8 : 0;
      const std::uint16_t needed = zip64_ ? 45 : 20;

      // The local field holds two 8-byte sizes, 16 bytes; the central one adds the offset, 24. In
      // both the uncompressed size comes first, the reverse of the fixed header.
      Bytes local_extra, central_extra;
      if (zip64_) {
        put(local_extra, 0x0001, 2), put(local_extra, 16, 2);
        put(local_extra, size, 8), put(local_extra, body.size(), 8);
        put(central_extra, 0x0001, 2), put(central_extra, 24, 2);
        put(central_extra, size, 8), put(central_extra, body.size(), 8);
        put(central_extra, offset, 8);
      }
      put(out, 0x04034b50, 4), put(out, needed, 2), put(out, flags, 2), put(out, method, 2);
      // Time and date are constants, so the output depends on the entries alone.
      put(out, 0, 2), put(out, 0x21, 2), put(out, crc, 4);
      // All ones in a 32-bit field sends the reader to the ZIP64 extra field for the real value.
      put(out, zip64_ ? 0xFFFFFFFF : body.size(), 4), put(out, zip64_ ? 0xFFFFFFFF : size, 4);
      put(out, e.name.size(), 2), put(out, local_extra.size(), 2);
      append(out, e.name), append(out, local_extra), append(out, body);

      put(central, 0x02014b50, 4), put(central, 0x0300 | needed, 2), put(central, needed, 2);
      put(central, flags, 2), put(central, method, 2), put(central, 0, 2), put(central, 0x21, 2);
      put(central, crc, 4);
      put(central, zip64_ ? 0xFFFFFFFF : body.size(), 4);
      put(central, zip64_ ? 0xFFFFFFFF : size, 4);
      put(central, e.name.size(), 2), put(central, central_extra.size(), 2), put(central, 0, 2);
      put(central, 0, 2), put(central, 0, 2), put(central, 0, 4);
      put(central, zip64_ ? 0xFFFFFFFF : offset, 4);
      append(central, e.name), append(central, central_extra);
    }
    const std::uint64_t cd_offset = out.size();
    append(out, central);
    const std::uint64_t count = entries_.size();
    if (zip64_) {
      // The locator written after the ZIP64 end record has to give that record's position.
      const std::uint64_t eocd64 = out.size();
      // 44 is the record's length without its first 12 bytes: 2+2+4+4 and four fields of 8.
      put(out, 0x06064b50, 4), put(out, 44, 8), put(out, 45, 2), put(out, 45, 2);
      put(out, 0, 4), put(out, 0, 4), put(out, count, 8), put(out, count, 8);
      put(out, central.size(), 8), put(out, cd_offset, 8);
      put(out, 0x07064b50, 4), put(out, 0, 4), put(out, eocd64, 8), put(out, 1, 4);
    }
    // 0xFFFF is the marker for "see the ZIP64 record", so a real count has to stay below it.
    const bool small = !zip64_ && count < 0xFFFF;
    put(out, 0x06054b50, 4), put(out, 0, 2), put(out, 0, 2);
    put(out, small ? count : 0xFFFF, 2), put(out, small ? count : 0xFFFF, 2);
    put(out, zip64_ ? 0xFFFFFFFF : central.size(), 4);
    put(out, zip64_ ? 0xFFFFFFFF : cd_offset, 4), put(out, 0, 2);
    return out;
  }

 private:
  // Writes the low bytes of v, lowest first: put(out, 0x0800, 2) appends 00 08. Higher bytes are
  // dropped.
  static void put(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  template <class R>
  static void append(Bytes& out, const R& r) {
    out.insert(out.end(), r.begin(), r.end());
  }

  bool zip64_;
  std::vector<Entry> entries_;
};

}  // namespace nb_test::zip
