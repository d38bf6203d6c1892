// Colour themes and colour roles. Four roles follow the theme the user picks; the others are
// fixed. Every role has a light and a dark value; a widget is drawn dark when its palette's
// window colour is dark, so that the window root's forced or followed scheme decides.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <QColor>

class QPalette;
class QWidget;

namespace nb_design {

enum class NBColorTheme : std::uint8_t { spruce, ocean, violet, rose, crimson, amber, graphite };
inline constexpr std::array kAllThemes = {
    NBColorTheme::spruce,  NBColorTheme::ocean, NBColorTheme::violet,  NBColorTheme::rose,
    NBColorTheme::crimson, NBColorTheme::amber, NBColorTheme::graphite};
std::string_view rawValue(NBColorTheme theme);     // "spruce", ...
std::string_view displayName(NBColorTheme theme);  // "Spruce", ...
// Exact, case-sensitive; nothing for any other text.
std::optional<NBColorTheme> colorTheme(std::string_view raw);

enum class NBAppearance : std::uint8_t { system, light, dark };
inline constexpr std::array kAllAppearances = {NBAppearance::system, NBAppearance::light,
                                               NBAppearance::dark};
std::string_view rawValue(NBAppearance appearance);
std::optional<NBAppearance> appearance(std::string_view raw);

enum class Scheme : std::uint8_t { light, dark };

// Every colour role. The first four follow the theme (theme role indexes 0 to 3).
enum class Role : std::uint8_t {
  Primary,
  PrimaryHover,
  PrimarySoft,
  OnPrimary,
  Bg,
  Surface,
  Surface2,
  Surface3,
  Border,
  BorderControl,
  Text,
  Text2,
  Text3,
  Accent,
  Danger,
  DangerSoft,
  Warning,
  WarningSoft,
  Success,
  SecretDigit,
  SecretSymbol,
  OnTile,
};
inline constexpr int kRoleCount = 22;
std::string_view roleName(Role role);  // the asset name: "Primary", "Bg", ...

// The role of theme role index 0-3 ("Primary", "PrimaryHover", "PrimarySoft", "OnPrimary").
QColor themeColor(NBColorTheme theme, int roleIndex, Scheme scheme);
// A role in a theme and a scheme (fixed roles ignore the theme).
QColor color(Role role, NBColorTheme theme, Scheme scheme);
// Tile 1-8 (clamped).
QColor tileColor(int number, Scheme scheme);
// The brand mark's dot in the dark scheme.
inline constexpr QRgb kMarkDotDark = 0xFFB4481F;

// The scheme a widget is drawn in: dark when its palette's window colour is dark.
Scheme schemeOf(const QWidget* widget);
Scheme schemeOf(const QPalette& palette);

// The roles as a widget draws them now: the current theme, the widget's scheme.
struct Colors {
  NBColorTheme theme;
  Scheme scheme;
  QColor operator()(Role role) const { return color(role, theme, scheme); }
  QColor tile(int number) const { return tileColor(number, scheme); }
  static Colors of(const QWidget* widget);
};

// A Fusion palette drawn from the roles, with the theme's Primary as highlight (the window tint).
QPalette palette(NBColorTheme theme, Scheme scheme);

// WCAG contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b);

}  // namespace nb_design
