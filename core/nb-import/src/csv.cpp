// CSV exports of browsers and password managers: one login per row, columns known by their
// header words, every other column kept in the notes.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "nb_base/unicode.hpp"
#include "nb_base/url.hpp"
#include "nb_import/readers.hpp"
#include "reader_text.hpp"

namespace nb_import::csv {

// ---- Records ----

// Each cell is written as a varint of (length << 1 | last cell of its record), then its bytes.
// The varint's first byte is reserved when the cell starts and widened when the cell ends.
class RecordReader {
 public:
  explicit RecordReader(Records& out, std::size_t input_size) : out_(out) {
    // Each cell costs at most its separator, plus one byte per 64 bytes of long cells.
    out_.buf_.reserve(input_size + input_size / 64 + 16);
    // A cell is open from construction on, so append and cell_size can count on a reserved byte at
    // cell_at_.
    begin_cell();
  }

  // The reserved varint byte is left out. The result holds only while the cell is open, before
  // end_cell widens that byte.
  std::size_t cell_size() const noexcept { return out_.buf_.size() - cell_at_ - 1; }
  std::size_t record_cells() const noexcept { return record_cells_; }
  void append(std::string_view text) { out_.buf_ += text; }

  // Closes the open cell and always opens the next one, even after the last cell of the text.
  // finish has to take that surplus cell off again.
  void end_cell(bool last) {
    auto& buf = out_.buf_;
    const std::size_t size = cell_size();
    if (record_blank_ && !is_blank({buf.data() + cell_at_ + 1, size})) record_blank_ = false;
    // An "ab" in mid-record gives 2 << 1 = 4 and fits one byte. Cells of up to 63 bytes stay
    // within one byte. At 64 bytes v is 128 and is written as 0x80 0x01.
    std::uint64_t v = (static_cast<std::uint64_t>(size) << 1) | (last ? 1 : 0);
    std::array<char, 10> varint{};
    std::size_t width = 0;
    do {
      varint[width++] = static_cast<char>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0));
      v >>= 7;
    } while (v != 0);
    if (width > 1) {
      // The buffer grows before its data pointer is taken, since resize may move the storage. The
      // source and target ranges overlap, hence memmove.
      buf.resize(buf.size() + width - 1);
      std::memmove(buf.data() + cell_at_ + width, buf.data() + cell_at_ + 1, size);
    }
    std::memcpy(buf.data() + cell_at_, varint.data(), width);
    ++record_cells_;
    // end_record has to run before begin_cell: it may cut the buffer back and it sets
    // record_cells_ to zero, which makes begin_cell note the start of a new record.
    if (last) end_record();
    begin_cell();
  }

  // Drops the cell begun last, when the text ends without one.
  void finish() {
    // read_records closes a pending record first, so the cell dropped here is empty and the buffer
    // then ends with the last record kept.
    auto& buf = out_.buf_;
    nb_base::wipe(buf.data() + cell_at_, buf.size() - cell_at_);
    buf.resize(cell_at_);
  }

 private:
  void begin_cell() {
    cell_at_ = out_.buf_.size();
    if (record_cells_ == 0) record_at_ = cell_at_;
    out_.buf_.push_back('\0');
  }

  void end_record() {
    // A record whose cells are all blank, such as an empty line or ",,", is wiped, cut off and not
    // counted. The first record kept is therefore the first one with content.
    if (record_blank_) {
      auto& buf = out_.buf_;
      nb_base::wipe(buf.data() + record_at_, buf.size() - record_at_);
      buf.resize(record_at_);
    } else {
      ++out_.count_;
    }
    record_cells_ = 0;
    record_blank_ = true;
  }

  Records& out_;
  // Positions are kept as offsets, not pointers, because appending to the buffer may move it.
  std::size_t cell_at_ = 0;
  std::size_t record_at_ = 0;
  std::size_t record_cells_ = 0;
  bool record_blank_ = true;
};

// Decodes what end_cell wrote, lowest seven bits first. No bounds are checked: the cursor must
// stand at the start of a cell in a finished table. After the last cell it returns false and
// leaves the argument as it was.
bool Records::Cells::next(std::string_view& cell) noexcept {
  if (done_) return false;
  std::uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<std::uint8_t>(table_[at_++]);
    v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  // The bytes 0x80 0x01 give v = 128, which is a size of 64 with the last-cell bit clear.
  const auto size = static_cast<std::size_t>(v >> 1);
  cell = {table_ + at_, size};
  at_ += size;
  done_ = (v & 1) != 0;
  return true;
}

// Scans the text once, copying runs between special characters whole. Comparing single bytes is
// enough in UTF-8, because a comma, quote or line break never occurs inside a multi-byte
// character.
std::expected<Records, ImportError> read_records(std::string_view text) {
  Records records;
  RecordReader r(records, text.size());
  constexpr std::string_view kSpecial = ",\r\n\"";
  bool quoted = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        // Commas and line breaks inside quotes are data, so only the next quote matters. Without
        // one, find returns npos and min turns it into the end of the text.
        const std::size_t end = std::min(text.find('"', i), n);
        r.append(text.substr(i, end - i));
        i = end;
      } else if (i + 1 < n && text[i + 1] == '"') {
        // A doubled quote inside quotes stands for one quote, and the cell stays quoted.
        r.append("\"");
        i += 2;
      } else {
        quoted = false;  // what follows is read as outside quotes
        ++i;
      }
      continue;
    }
    switch (c) {
      case ',':
        r.end_cell(false);
        ++i;
        break;
      case '\n':
        r.end_cell(true);
        ++i;
        break;
      case '\r':
        r.end_cell(true);
        ++i;
        // CR LF counts as one line break, while a CR alone also ends the record.
        if (i < n && text[i] == '\n') ++i;
        break;
      case '"':
        // A quote opens a quoted part only while the cell has no content. In 5"x it is kept as an
        // ordinary character, and "ab"cd is read as abcd.
        if (r.cell_size() == 0) {
          quoted = true;
        } else {
          r.append("\"");
        }
        ++i;
        break;
      default: {
        const std::size_t end = std::min(text.find_first_of(kSpecial, i), n);
        r.append(text.substr(i, end - i));
        i = end;
      }
    }
  }
  if (quoted)
    return std::unexpected(ImportError::malformed("CSV has an unterminated quoted field"));
  // Closes a last record that has no line break after it. The record_cells test keeps the empty
  // last cell of "a,", and a text that ends in a line break gets no extra record.
  if (r.cell_size() > 0 || r.record_cells() > 0) r.end_cell(true);
  r.finish();
  return records;
}

// ---- Rows to items ----

namespace {

enum class ColumnKind : std::uint8_t {
  Title,
  Url,
  Username,
  Password,
  Totp,
  Notes,
  Favorite,
  Tags,
  Archived,
  Extra
};
// Has to match the number of ColumnKind values, since arrays of this size are indexed by the
// enum's value.
constexpr std::size_t kKinds = 10;

struct Alias {
  std::string_view key;
  ColumnKind kind;
};
// The keys are compared with the result of header_key, so they must be written in lower case
// without spaces or punctuation. "Login URI" and "login_uri" both match loginuri.
constexpr Alias kAliases[] = {
    {"title", ColumnKind::Title},
    {"name", ColumnKind::Title},
    {"url", ColumnKind::Url},
    {"uri", ColumnKind::Url},
    {"urls", ColumnKind::Url},
    {"website", ColumnKind::Url},
    {"loginuri", ColumnKind::Url},
    {"loginurl", ColumnKind::Url},
    {"username", ColumnKind::Username},
    {"user", ColumnKind::Username},
    {"login", ColumnKind::Username},
    {"loginusername", ColumnKind::Username},
    {"password", ColumnKind::Password},
    {"loginpassword", ColumnKind::Password},
    {"totp", ColumnKind::Totp},
    {"otp", ColumnKind::Totp},
    {"otpauth", ColumnKind::Totp},
    {"logintotp", ColumnKind::Totp},
    {"onetimepassword", ColumnKind::Totp},
    {"notes", ColumnKind::Notes},
    {"note", ColumnKind::Notes},
    {"comments", ColumnKind::Notes},
    {"notesplain", ColumnKind::Notes},
    {"favorite", ColumnKind::Favorite},
    {"favourite", ColumnKind::Favorite},
    {"fav", ColumnKind::Favorite},
    {"tags", ColumnKind::Tags},
    {"folder", ColumnKind::Tags},
    {"archived", ColumnKind::Archived},
};

// Digits are accepted by category because the alphabetic property doesn't cover them.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The header cell's letters and digits, lower-cased.
std::string header_key(std::string_view cell) {
  std::string kept;
  const auto* s = reinterpret_cast<const std::uint8_t*>(cell.data());
  for (std::size_t i = 0; i < cell.size();) {
    const std::size_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one character and makes c negative for a malformed sequence, which is
    // then left out like punctuation.
    U8_NEXT(s, i, cell.size(), c);
    if (c >= 0 && is_alphanumeric(c)) kept.append(cell.substr(start, i - start));
  }
  if (kept.empty()) return kept;
  // If lower-casing fails the key is empty. No alias has an empty key, so the column is treated as
  // Extra.
  return nb_base::to_lower(kept).value_or(std::string());
}

ColumnKind kind_of(std::string_view cell) {
  const std::string key = header_key(cell);
  for (const auto& alias : kAliases) {
    if (alias.key == key) return alias.kind;
  }
  return ColumnKind::Extra;
}

// What the header says of each column; the labels are read again from the header record, in step
// with the cells of each row.
struct Header {
  std::vector<ColumnKind> kinds;
  // For the header "url,name,title", the Title entry is 1: both later cells are titles, and
  // row_item ignores the second.
  std::array<std::optional<std::size_t>, kKinds> column{};  // the leftmost cell of each kind

  explicit Header(Records::Cells cells) {
    std::string_view cell;
    for (std::size_t i = 0; cells.next(cell); ++i) {
      const ColumnKind k = kind_of(cell);
      kinds.push_back(k);
      auto& leftmost = column[static_cast<std::size_t>(k)];
      if (!leftmost) leftmost = i;
    }
  }
  bool has(ColumnKind k) const { return column[static_cast<std::size_t>(k)].has_value(); }
};

// Falls back from the trimmed title to the URL's host and then to a fixed word, so the result is
// never empty.
std::string title_of(std::string_view title, std::string_view url) {
  title = nb_base::trim_white_space(title);
  if (!title.empty()) return std::string(title);
  if (auto parsed = nb_base::Url::parse(nb_base::trim_white_space(url));
      parsed && parsed->host() && !parsed->host()->text.empty())
    return parsed->host()->text;
  return "Untitled";
}

// The pieces between the separators, trimmed, without empty ones.
template <class Out>
void split_trimmed(std::string_view text, std::string_view separators, Out& out) {
  while (true) {
    const std::size_t end = text.find_first_of(separators);
    const std::string_view piece = nb_base::trim_white_space(text.substr(0, end));
    if (!piece.empty()) out.emplace_back(piece);
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// One pass over the row's cells: the leftmost cell of each known kind is kept for its field, the
// other columns of those kinds are ignored, and every other cell becomes a line of the notes.
nb_model::Item row_item(const Header& h, Records::Cells header_cells, Records::Cells& cells,
                        std::int64_t now, bool& archived) {
  // The views point into the record table. A kind without a column, or a row shorter than the
  // header, leaves its view empty, and the field is then not set.
  std::array<std::string_view, kKinds> value{};
  nb_base::SecretString extra;
  std::string_view cell, label;
  for (std::size_t i = 0; cells.next(cell); ++i) {
    // Cells past the header have no label, so they are named by their position counted from one:
    // under a three-column header, the fourth cell becomes "Column 4". The header cursor has
    // nothing left to give here.
    if (i >= h.kinds.size()) {
      if (!is_blank(cell)) push_field_line(extra, "Column " + std::to_string(i + 1), cell);
      continue;
    }
    // The label has to advance for known columns too, or a later Extra cell would be noted under
    // the wrong name.
    header_cells.next(label);
    const ColumnKind k = h.kinds[i];
    if (k == ColumnKind::Extra) {
      push_field_line(extra, label, cell);
    } else if (h.column[static_cast<std::size_t>(k)] == i) {
      value[static_cast<std::size_t>(k)] = cell;
    }
  }
  auto get = [&](ColumnKind k) { return value[static_cast<std::size_t>(k)]; };

  auto item = nb_model::Item::create(title_of(get(ColumnKind::Title), get(ColumnKind::Url)), now);
  // Username, password and notes are stored just as they stand, surrounding spaces included.
  // Trimming decides only whether they count as blank, whereas the one-time password value is
  // stored trimmed.
  if (auto v = get(ColumnKind::Username); !is_blank(v)) item.username = std::string(v);
  if (auto v = get(ColumnKind::Password); !is_blank(v)) item.password = nb_base::SecretString(v);
  if (auto v = get(ColumnKind::Notes); !is_blank(v)) item.notes = nb_base::SecretString(v);
  if (auto v = nb_base::trim_white_space(get(ColumnKind::Totp)); !v.empty())
    item.totp = nb_base::SecretString(v);
  split_trimmed(get(ColumnKind::Url), "\n", item.urls);
  item.favorite = is_truthy(get(ColumnKind::Favorite));
  split_trimmed(get(ColumnKind::Tags), ",;", item.tags);
  archived = is_truthy(get(ColumnKind::Archived));
  if (archived) item.tags.emplace_back("Archived");
  // Comes after item.notes is assigned, since that assignment would replace the lines added here.
  append_to_notes(extra, item, "\u2014 Imported fields \u2014");
  return item;
}

}  // namespace

// Ignores case and surrounding white space. An empty cell, an unlisted word or failed lower-casing
// all count as false.
bool is_truthy(std::string_view cell) {
  const auto lowered = nb_base::to_lower(nb_base::trim_white_space(cell));
  if (!lowered) return false;
  for (std::string_view word : {"true", "yes", "1", "y", "x"}) {
    if (*lowered == word) return true;
  }
  return false;
}

std::expected<Parsed, ImportError> parse(nb_base::ByteView data, std::int64_t now,
                                         const Limits& limits) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // If the byte order mark stayed, the first cell would no longer be empty when its opening quote
  // is reached, and the quote would be taken as text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!nb_base::is_valid_utf8(text))
    return std::unexpected(ImportError::malformed("CSV is not UTF-8"));
  auto records = read_records(text);
  if (!records) return std::unexpected(std::move(records.error()));
  if (records->empty()) return std::unexpected(ImportError::malformed("CSV is empty"));

  const Header header(records->first());
  const bool named = header.has(ColumnKind::Title) || header.has(ColumnKind::Url);
  const bool secret = header.has(ColumnKind::Username) || header.has(ColumnKind::Password) ||
                      header.has(ColumnKind::Notes);
  if (!named || !secret)
    return std::unexpected(ImportError::unsupported(
        "CSV header must name a title or url column and a username, password or notes column"));
  // The header isn't an item. The check for an empty table above keeps this subtraction from
  // wrapping.
  if (records->size() - 1 > limits.max_items)
    return std::unexpected(ImportError::malformed(more_than_items(limits.max_items)));

  Parsed parsed;
  parsed.items.reserve(records->size() - 1);
  std::uint64_t archived_rows = 0;
  bool first = true;
  records->for_each([&](Records::Cells& cells) {
    // exchange returns true on the first call only, so just the header record is skipped.
    if (std::exchange(first, false)) return;  // the header
    bool archived = false;
    // records->first() yields a new cursor for each row, so the labels start again at the first
    // column.
    parsed.items.push_back(row_item(header, records->first(), cells, now, archived));
    if (archived) ++archived_rows;
  });
  if (archived_rows != 0) parsed.warnings.push_back(archived_warning(archived_rows));
  return parsed;
}

}  // namespace nb_import::csv
