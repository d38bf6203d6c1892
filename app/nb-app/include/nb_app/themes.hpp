// The names of the colour themes and appearances that settings store. (The design system draws
// them; these are only the stored texts.)
#pragma once

#include <array>
#include <string_view>

namespace nb_app {

inline constexpr std::array<std::string_view, 7> kColorThemes = {
    "spruce", "ocean", "violet", "rose", "crimson", "amber", "graphite"};
inline constexpr std::string_view kDefaultColorTheme = "spruce";
inline constexpr std::array<std::string_view, 3> kAppearances = {"system", "light", "dark"};

inline bool isColorTheme(std::string_view name) {
  for (auto t : kColorThemes)
    if (t == name) return true;
  return false;
}
inline bool isAppearance(std::string_view name) {
  for (auto a : kAppearances)
    if (a == name) return true;
  return false;
}

}  // namespace nb_app
