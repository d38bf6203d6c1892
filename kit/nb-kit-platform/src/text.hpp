// Small text helpers shared by the platform services.
#pragma once

#include <string_view>

namespace nb_kit_platform::detail {

// Without the spaces (Unicode space separators) and tabs at both ends; line breaks stay.
std::string_view trimBlanks(std::string_view text);

}  // namespace nb_kit_platform::detail
