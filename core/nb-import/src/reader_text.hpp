// Small text helpers shared by the readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nb_base/unicode.hpp"

namespace nb_import {

// The text without trailing White_Space.
inline std::string_view trim_end(std::string_view text) {
  // The end of the trimmed part is measured from the start of the full text, which keeps leading
  // blanks: in "  a b " the trimmed "a b" ends at 5, giving "  a b". Blank text returns early,
  // with no position to measure. The result is a view into the argument.
  const std::string_view trimmed = nb_base::trim_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() + trimmed.size() - text.data()));
}

inline bool is_blank(std::string_view text) {
  return nb_base::trim_white_space(text).empty();
}

inline std::string archived_warning(std::uint64_t count) {
  return std::to_string(count) + " archived item(s) were imported with the tag \"Archived\"";
}

inline std::string more_than_items(std::uint64_t max_items) {
  return "more than " + std::to_string(max_items) + " items";
}

}  // namespace nb_import
