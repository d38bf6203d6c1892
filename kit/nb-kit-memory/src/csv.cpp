/*
 * Turns CSV bytes into login items: the bytes are checked as UTF-8 and cut into non-empty lines,
 * and the first line becomes a header whose column positions pick the fields of the later lines.
 * Line and field views point into the caller's bytes, so these must stay in place during the call;
 * the items own their texts. A missing title column fails the whole import, while a short row
 * merely lacks its last fields.
 */
#include "csv.hpp"

#include <array>
#include <optional>

#include "nb_base/unicode.hpp"
#include "text.hpp"

namespace nb_kit_memory {
namespace {

// Lines split at every line break (CR LF counts once); empty lines dropped.
std::vector<std::string_view> lines(std::string_view text) {
  // No entry is a prefix of another, so at most one matches at a position. CR LF is listed here so
  // that its CR is not taken as a one-byte break first.
  static constexpr std::array<std::string_view, 4> kMultiByteBreaks = {"\xC2\x85", "\xE2\x80\xA8",
                                                                       "\xE2\x80\xA9", "\r\n"};
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  auto cut = [&](std::size_t breakLength) {
    if (i > start) out.push_back(text.substr(start, i - start));
    i += breakLength;
    start = i;
  };
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    std::size_t breakLength = 0;
    for (const auto b : kMultiByteBreaks) {
      if (rest.starts_with(b)) breakLength = b.size();
    }
    if (breakLength == 0 &&
        (text[i] == '\n' || text[i] == '\v' || text[i] == '\f' || text[i] == '\r'))
      breakLength = 1;
    if (breakLength > 0) {
      cut(breakLength);
    } else {
      ++i;
    }
  }
  if (i > start) out.push_back(text.substr(start));
  return out;
}

// One field more than there are commas: "a,,b" gives "a", "" and "b", and "a," gives "a" and "".
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto comma = line.find(',', start);
    out.push_back(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

std::expected<std::vector<nb_kit::ItemDetail>, std::string> readCsv(
    std::span<const std::uint8_t> data, nb_kit::Date now) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (!nb_base::is_valid_utf8(text)) return std::unexpected("CSV is not UTF-8");
  const auto rows = lines(text);
  if (rows.empty()) return std::unexpected("CSV header");

  std::vector<std::string> header;
  for (const auto field : fields(rows.front()))
    header.push_back(lowercased(field));
  // With a repeated column name the first one wins.
  auto column = [&header](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return i;
    }
    return std::nullopt;
  };
  const auto title = column("title");
  if (!title) return std::unexpected("CSV header");
  const auto username = column("username");
  const auto password = column("password");
  const auto url = column("url");

  std::vector<nb_kit::ItemDetail> items;
  // The subtraction cannot wrap, because an empty file has already returned above.
  items.reserve(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto line = fields(rows[r]);
    // Keeps a missing field apart from an empty one: under the header "title,username", the row
    // "Mail," gets an empty username and the row "Mail" gets none.
    auto at = [&line](std::optional<std::size_t> index) -> std::optional<std::string_view> {
      if (!index || *index >= line.size()) return std::nullopt;
      return line[*index];
    };
    nb_kit::ItemDetail item = importedLogin(now);
    item.title = std::string(at(title).value_or(""));
    if (const auto u = at(username)) item.username = std::string(*u);
    if (const auto p = at(password)) item.password = nb_kit::SecretString(*p);
    if (const auto link = at(url); link && !link->empty()) item.urls = {std::string(*link)};
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace nb_kit_memory
