// The readers behind nb_import::parse, each usable alone: CSV texts and 1PUX archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "nb_base/codec.hpp"
#include "nb_base/json.hpp"
#include "nb_base/secret.hpp"
#include "nb_import/import.hpp"

namespace nb_import {

namespace csv {

// The records of a CSV text in one wiping buffer, each cell a LEB128 varint of its length (shifted
// left by one, the low bit marking the last cell of its record) followed by its bytes. Blank
// records are not kept. This costs about one byte per input byte, however many empty cells a line
// holds, and the cells are read in order without a list of them.
class Records {
 public:
  // The cells of one record, in order.
  class Cells {
   public:
    // The next cell; false after the last one.
    bool next(std::string_view& cell) noexcept;

   private:
    friend class Records;
    Cells(const char* table, std::size_t at) noexcept : table_(table), at_(at) {}
    const char* table_;
    std::size_t at_;
    bool done_ = false;
  };

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  // The first record's cells (the table must not be empty).
  Cells first() const noexcept { return Cells(buf_.data(), 0); }

  // Calls f(cells) for each record in order; f may leave cells unread.
  template <class F>
  void for_each(F&& f) const {
    std::size_t at = 0;
    for (std::size_t r = 0; r < count_; ++r) {
      Cells record(buf_.data(), at);
      f(record);
      std::string_view rest;
      while (record.next(rest)) {
      }
      at = record.at_;
    }
  }

 private:
  friend class RecordReader;
  nb_base::SecretString buf_;
  std::size_t count_ = 0;
};

// Splits valid UTF-8 into records: "," between cells, LF, CR LF or a lone CR between records, a
// double quote at the start of a cell opens quoting ("" inside is one quote).
std::expected<Records, ImportError> read_records(std::string_view text);

// "true", "yes", "1", "y" or "x", trimmed and in any case.
bool is_truthy(std::string_view cell);

// One login per data row; only limits.max_items is read.
std::expected<Parsed, ImportError> parse(nb_base::ByteView data, std::int64_t now,
                                         const Limits& limits);

}  // namespace csv

namespace onepux {

struct ExportData {
  nb_base::SecretBytes bytes;          // the "export.data" entry
  std::uint64_t attachment_files = 0;  // entries under "files/" that are not directories
};

// Opens the archive from memory and reads "export.data", never more than max_entry_bytes + 1
// bytes of it, checking its CRC-32.
std::expected<ExportData, ImportError> read_export_data(nb_base::ByteView data,
                                                        const Limits& limits);

// The items of an "export.data" document.
std::expected<Parsed, ImportError> parse_document(std::string_view json,
                                                  std::uint64_t attachment_files, std::int64_t now,
                                                  const Limits& limits);

// The whole archive.
std::expected<Parsed, ImportError> parse(nb_base::ByteView data, std::int64_t now,
                                         const Limits& limits);

// Overwrites every string value inside (not the keys) and empties the value.
void wipe_value(nb_base::json::Value& value) noexcept;

}  // namespace onepux

}  // namespace nb_import
