// Text rules of the in-memory service.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nb_kit_memory {

// Characters as the user sees them (extended grapheme clusters); bytes that are not UTF-8
// count one each.
std::size_t characterCount(std::string_view text);

// Unicode lower case (full mapping); text that is not UTF-8 stays as it is.
std::string lowercased(std::string_view text);

// Without leading and trailing spaces and tabs (white space that is no line break).
std::string_view trimSpacesAndTabs(std::string_view text);

}  // namespace nb_kit_memory
