/*
 * Turns a theme, a role and a light or dark scheme into a colour by indexing constant tables with
 * the enum values. The first four roles come from the theme's own row, the others from a table
 * that the themes share. palette() maps the results onto Qt's roles, and schemeOf() reads the
 * scheme back from a palette's window colour, so a widget's scheme follows whatever palette it
 * carries. Position alone ties the tables to the enums: reordering one means reordering the other.
 * contrast() uses none of the tables and compares two given colours.
 */
#include "nb_design/theme.hpp"

#include <algorithm>
#include <cmath>

#include <QPalette>
#include <QWidget>

#include "nb_design/environment.hpp"

namespace nb_design {
namespace {

// Indexed by the enum's value in rawValue() and matched exactly by colorTheme(), so "Spruce" with
// a capital finds nothing.
constexpr std::array<std::string_view, 7> kThemeRaw = {"spruce",  "ocean", "violet",  "rose",
                                                       "crimson", "amber", "graphite"};
constexpr std::array<std::string_view, 7> kThemeNames = {"Spruce",  "Ocean", "Violet",  "Rose",
                                                         "Crimson", "Amber", "Graphite"};
constexpr std::array<std::string_view, 3> kAppearanceRaw = {"system", "light", "dark"};

// Primary, PrimaryHover, PrimarySoft, OnPrimary: light row, then dark row. Spruce is ours; the
// other six are the published table.
struct ThemeRows {
  std::array<QRgb, 4> light;
  std::array<QRgb, 4> dark;
};
constexpr std::array<ThemeRows, 7> kThemeRows = {{
    {{0x1F6B52, 0x18573F, 0xDCEFE6, 0xFFFFFF}, {0x6FD1A8, 0x93DDBD, 0x15332A, 0x04170F}},
    {{0x1D5A9E, 0x174A83, 0xDDE9F7, 0xFFFFFF}, {0x7AB4F0, 0x9CC8F5, 0x162A40, 0x061527}},
    {{0x5A43AD, 0x4A378F, 0xE8E3F7, 0xFFFFFF}, {0xB3A2F0, 0xC7BAF5, 0x272042, 0x140D2B}},
    {{0xA3305F, 0x86274E, 0xF7E1EB, 0xFFFFFF}, {0xF28FBD, 0xF6AECF, 0x3F1C2D, 0x2A0A19}},
    {{0xAD2828, 0x8F2121, 0xF8E0DE, 0xFFFFFF}, {0xF3908A, 0xF6AEA9, 0x401B1A, 0x2B0807}},
    {{0x8F4A00, 0x753D00, 0xF8E8D6, 0xFFFFFF}, {0xF2A65A, 0xF6BD84, 0x3D2711, 0x241200}},
    {{0x3D4A52, 0x2F3A40, 0xE3E8EB, 0xFFFFFF}, {0xB9C6CE, 0xCFD9DF, 0x232C31, 0x10171B}},
}};

// The fixed roles, from Bg to OnTile: light, dark.
struct Pair {
  QRgb light;
  QRgb dark;
};
// Entry i belongs to the role whose value is i + 4, because the four theme roles come first. A
// role added in the middle has to be added at the same place here and in kRoleNames.
constexpr std::array<Pair, 18> kFixed = {{
    {0xF5F6F5, 0x141716},  // Bg
    {0xFFFFFF, 0x1E2221},  // Surface
    {0xEDEFEE, 0x282D2B},  // Surface2
    {0xE0E4E2, 0x343A38},  // Surface3
    {0xD9DEDB, 0x3A423E},  // Border
    {0xBFC7C3, 0x505A55},  // BorderControl
    {0x17201C, 0xECF0EE},  // Text
    {0x4B5752, 0xAAB5B0},  // Text2
    {0x6A7570, 0x8C9792},  // Text3
    {0xC2571F, 0xF09A5E},  // Accent
    {0xB42318, 0xF97066},  // Danger
    {0xFDECEA, 0x3A1714},  // DangerSoft
    {0x8A5600, 0xF2B54A},  // Warning
    {0xFBF0DA, 0x362812},  // WarningSoft
    {0x1B7441, 0x5FCF8C},  // Success
    {0x1D5A9E, 0x7AB4F0},  // SecretDigit
    {0xA3305F, 0xF28FBD},  // SecretSymbol
    {0xFFFFFF, 0xFFFFFF},  // OnTile
}};

constexpr std::array<Pair, 8> kTiles = {{
    {0x2563A8, 0x24598F},
    {0x6A3FB5, 0x5E3A9C},
    {0xA33064, 0x8E2B57},
    {0xB03A1E, 0x98331B},
    {0x8A5200, 0x7A4A00},
    {0x1E7050, 0x1B6146},
    {0x0F6A7A, 0x0E5C69},
    {0x4B5563, 0x434C58},
}};

constexpr std::array<std::string_view, kRoleCount> kRoleNames = {
    "Primary",  "PrimaryHover", "PrimarySoft",  "OnPrimary",     "Bg",      "Surface",
    "Surface2", "Surface3",     "Border",       "BorderControl", "Text",    "Text2",
    "Text3",    "Accent",       "Danger",       "DangerSoft",    "Warning", "WarningSoft",
    "Success",  "SecretDigit",  "SecretSymbol", "OnTile"};

// The tables hold 0xRRGGBB. Filling the top byte makes the value opaque: 0x1F6B52 becomes
// 0xFF1F6B52.
QColor rgb(QRgb value) {
  return QColor::fromRgb(value | 0xFF000000u);
}

// Undoes the sRGB curve for one channel from 0 to 1: a straight line near black, a power curve
// above it. Half intensity, 0.5, comes out as about 0.21.
double linear(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// The three weights add up to 1, so white gives 1 and black 0.
double luminance(const QColor& c) {
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

}  // namespace

std::string_view rawValue(NBColorTheme theme) {
  return kThemeRaw[static_cast<std::size_t>(theme)];
}
std::string_view displayName(NBColorTheme theme) {
  return kThemeNames[static_cast<std::size_t>(theme)];
}
// Compares against the raw name of each theme in turn. Unknown or empty text gives nullopt, which
// leaves the fallback to the caller.
std::optional<NBColorTheme> colorTheme(std::string_view raw) {
  for (auto theme : kAllThemes) {
    if (rawValue(theme) == raw) return theme;
  }
  return std::nullopt;
}

std::string_view rawValue(NBAppearance appearance) {
  return kAppearanceRaw[static_cast<std::size_t>(appearance)];
}
std::optional<NBAppearance> appearance(std::string_view raw) {
  for (auto a : kAllAppearances) {
    if (rawValue(a) == raw) return a;
  }
  return std::nullopt;
}

std::string_view roleName(Role role) {
  return kRoleNames[static_cast<std::size_t>(role)];
}

QColor themeColor(NBColorTheme theme, int roleIndex, Scheme scheme) {
  const auto& rows = kThemeRows[static_cast<std::size_t>(theme)];
  // An index out of range is pulled to the nearest column instead of reading past the row: -1
  // gives Primary, 7 gives OnPrimary.
  const auto index = static_cast<std::size_t>(std::clamp(roleIndex, 0, 3));
  return rgb(scheme == Scheme::dark ? rows.dark[index] : rows.light[index]);
}

QColor color(Role role, NBColorTheme theme, Scheme scheme) {
  const auto index = static_cast<int>(role);
  if (index < 4) return themeColor(theme, index, scheme);
  // The 4 taken off skips the theme roles: role 4, Bg, is entry 0 and role 10, Text, is entry 6.
  const auto& pair = kFixed[static_cast<std::size_t>(index - 4)];
  return rgb(scheme == Scheme::dark ? pair.dark : pair.light);
}

QColor tileColor(int number, Scheme scheme) {
  // Tiles count from 1, the table from 0. Out of range numbers take the nearest end: 0 gives tile
  // 1 and 12 gives tile 8.
  const auto& pair = kTiles[static_cast<std::size_t>(std::clamp(number, 1, 8) - 1)];
  return rgb(scheme == Scheme::dark ? pair.dark : pair.light);
}

Scheme schemeOf(const QPalette& palette) {
  // Lightness runs from 0 to 255. The two Bg colours that palette() sets as Window lie far from
  // the limit, at about 245 for light and 21 for dark.
  return palette.color(QPalette::Window).lightness() < 128 ? Scheme::dark : Scheme::light;
}
// Reads through the pointer at once, so the widget must not be null.
Scheme schemeOf(const QWidget* widget) {
  return schemeOf(widget->palette());
}

Colors Colors::of(const QWidget* widget) {
  return {env().theme(), schemeOf(widget)};
}

QPalette palette(NBColorTheme theme, Scheme scheme) {
  const Colors c{theme, scheme};
  QPalette p;
  // Writes the active, inactive and disabled groups alike, so a window looks the same when it
  // loses focus.
  const auto set = [&p](QPalette::ColorRole role, const QColor& value) {
    p.setColor(QPalette::All, role, value);
  };
  set(QPalette::Window, c(Role::Bg));
  set(QPalette::WindowText, c(Role::Text));
  set(QPalette::Base, c(Role::Surface));
  set(QPalette::AlternateBase, c(Role::Surface2));
  set(QPalette::Text, c(Role::Text));
  set(QPalette::PlaceholderText, c(Role::Text3));
  set(QPalette::Button, c(Role::Surface));
  set(QPalette::ButtonText, c(Role::Text));
  set(QPalette::BrightText, c(Role::Danger));
  set(QPalette::ToolTipBase, c(Role::Surface));
  set(QPalette::ToolTipText, c(Role::Text));
  set(QPalette::Highlight, c(Role::Primary));
  set(QPalette::HighlightedText, c(Role::OnPrimary));
  set(QPalette::Link, c(Role::Primary));
  set(QPalette::LinkVisited, c(Role::Primary));
  set(QPalette::Mid, c(Role::BorderControl));
  set(QPalette::Midlight, c(Role::Surface2));
  set(QPalette::Dark, c(Role::Surface3));
  set(QPalette::Light, c(Role::Surface));
  set(QPalette::Shadow, c(Role::Border));
  // Has to follow the calls above, since each of them also writes the disabled group and would put
  // the full-strength text colour back.
  QColor disabledText = c(Role::Text);
  disabledText.setAlphaF(0.45);
  p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
  p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
  return p;
}

// The WCAG contrast ratio, from 1 for equal colours to 21 for black on white (1.05 / 0.05). The
// order of the arguments doesn't matter, and the 0.05 keeps black from dividing by zero.
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace nb_design
