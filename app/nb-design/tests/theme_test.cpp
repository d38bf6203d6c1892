/*
 * Pins down the colour system: how stored text becomes a theme or appearance, which colours a
 * theme yields in each scheme, and how well they contrast. Sample values catch a changed table
 * entry, while loops over the themes check the rules that a new theme must also keep. The last
 * part follows the current theme through the environment, which reads it from a text held by the
 * fixture.
 */
#include "nb_design/theme.hpp"

#include <gtest/gtest.h>

#include "nb_app_test/design_fixture.hpp"
#include "nb_design/environment.hpp"

namespace nb_design {
namespace {

using nb_app_test::DesignFixture;

TEST(Theme, RawValuesParseExactly) {
  // The near misses matter as much as the hits: a capital, a space before or after, an empty text
  // and an unknown name must each give nullopt, without trimming or folding case.
  const struct {
    const char* text;
    std::optional<NBColorTheme> theme;
  } cases[] = {
      {"spruce", NBColorTheme::spruce},
      {"ocean", NBColorTheme::ocean},
      {"graphite", NBColorTheme::graphite},
      {"Ocean", std::nullopt},
      {" ocean", std::nullopt},
      {"ocean ", std::nullopt},
      {"", std::nullopt},
      {"teal", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(colorTheme(c.text), c.theme) << c.text;
  // Fixes the order of kAllThemes as well as its names, so moving a theme fails here.
  std::vector<std::string_view> order;
  for (auto theme : kAllThemes)
    order.push_back(rawValue(theme));
  EXPECT_EQ(order, (std::vector<std::string_view>{"spruce", "ocean", "violet", "rose", "crimson",
                                                  "amber", "graphite"}));
  EXPECT_EQ(displayName(NBColorTheme::crimson), "Crimson");
  EXPECT_EQ(appearance("dark"), NBAppearance::dark);
  EXPECT_EQ(appearance("Dark"), std::nullopt);
  EXPECT_EQ(rawValue(kAllAppearances[0]), "system");
}

TEST(Theme, TableRolesResolvePerScheme) {
  const struct {
    NBColorTheme theme;
    // An index into the theme's row of the table: 0 is Primary, 1 its hover colour and 3 the
    // colour drawn on Primary.
    int role;
    QRgb light;
    QRgb dark;
  } cases[] = {
      {NBColorTheme::crimson, 2, 0xF8E0DE, 0x401B1A},
      {NBColorTheme::crimson, 3, 0xFFFFFF, 0x2B0807},
      {NBColorTheme::ocean, 0, 0x1D5A9E, 0x7AB4F0},
      {NBColorTheme::violet, 1, 0x4A378F, 0xC7BAF5},
      {NBColorTheme::rose, 0, 0xA3305F, 0xF28FBD},
      {NBColorTheme::amber, 2, 0xF8E8D6, 0x3D2711},
      {NBColorTheme::graphite, 3, 0xFFFFFF, 0x10171B},
  };
  for (const auto& c : cases) {
    // The cases hold 24-bit colours, while QColor::rgb() puts an opaque alpha in the top byte:
    // 0x1D5A9E is compared as 0xFF1D5A9E.
    EXPECT_EQ(themeColor(c.theme, c.role, Scheme::light).rgb(), 0xFF000000u | c.light);
    EXPECT_EQ(themeColor(c.theme, c.role, Scheme::dark).rgb(), 0xFF000000u | c.dark);
  }
  // Every row keeps the table's pattern: hover darker in light, lighter in dark; white on primary
  // in light. Spruce (ours) follows it too.
  for (auto theme : kAllThemes) {
    EXPECT_LT(themeColor(theme, 1, Scheme::light).lightness(),
              themeColor(theme, 0, Scheme::light).lightness());
    EXPECT_GT(themeColor(theme, 1, Scheme::dark).lightness(),
              themeColor(theme, 0, Scheme::dark).lightness());
    EXPECT_EQ(themeColor(theme, 3, Scheme::light), QColor(Qt::white));
  }
  // Fixed roles ignore the theme; tiles clamp.
  EXPECT_EQ(color(Role::Text, NBColorTheme::ocean, Scheme::dark),
            color(Role::Text, NBColorTheme::amber, Scheme::dark));
  // Tiles are numbered 1 to 8; 0 falls back to 1 and 12 to 8.
  EXPECT_EQ(tileColor(0, Scheme::light), tileColor(1, Scheme::light));
  EXPECT_EQ(tileColor(12, Scheme::dark), tileColor(8, Scheme::dark));
  // Shows that the ends differ, as the clamping checks would also pass if all tiles had one
  // colour.
  EXPECT_NE(tileColor(1, Scheme::light), tileColor(8, Scheme::light));
  EXPECT_EQ(roleName(Role::BorderControl), "BorderControl");
}

// Text must stay readable on every surface, in both schemes and every theme.
TEST(Theme, ContrastIsAtLeastFourAndAHalf) {
  // 4.5 to 1 is the WCAG AA minimum for text of normal size. One theme serves for the roles that
  // do not depend on it; the pair that does, OnPrimary on Primary, is checked for every theme
  // below.
  for (auto scheme : {Scheme::light, Scheme::dark}) {
    const Colors c{NBColorTheme::spruce, scheme};
    for (auto text : {Role::Text, Role::Text2}) {
      for (auto surface : {Role::Bg, Role::Surface, Role::Surface2}) {
        EXPECT_GE(contrast(c(text), c(surface)), 4.5)
            << roleName(text) << " on " << roleName(surface)
            << " dark=" << (scheme == Scheme::dark);
      }
    }
    for (auto theme : kAllThemes) {
      const Colors t{theme, scheme};
      EXPECT_GE(contrast(t(Role::OnPrimary), t(Role::Primary)), 4.5) << rawValue(theme);
    }
    // Counts from 1 because tile 0 would only repeat tile 1 through the clamping.
    for (int n = 1; n <= 8; ++n) {
      EXPECT_GE(contrast(c(Role::OnTile), c.tile(n)), 4.5) << "tile " << n;
    }
    // Errors, warnings and successes are read as text on their soft backgrounds and on Bg.
    for (auto role : {Role::Danger, Role::Warning, Role::Success}) {
      EXPECT_GE(contrast(c(role), c(Role::Bg)), 4.5) << roleName(role);
    }
    EXPECT_GE(contrast(c(Role::Danger), c(Role::DangerSoft)), 4.5);
    EXPECT_GE(contrast(c(Role::Warning), c(Role::WarningSoft)), 4.5);
  }
}

TEST(Theme, SchemeFollowsTheWindowColour) {
  // A round trip: the scheme is not stored in a palette, so schemeOf() has to recover it from the
  // window colour that palette() set.
  EXPECT_EQ(schemeOf(palette(NBColorTheme::spruce, Scheme::dark)), Scheme::dark);
  EXPECT_EQ(schemeOf(palette(NBColorTheme::spruce, Scheme::light)), Scheme::light);
  // The palette's highlight is the theme's Primary: the window tint.
  EXPECT_EQ(palette(NBColorTheme::rose, Scheme::light).color(QPalette::Highlight),
            themeColor(NBColorTheme::rose, 0, Scheme::light));
}

class CurrentTheme : public DesignFixture {};

TEST_F(CurrentTheme, IsReadFromTheStoredTextEachTime) {
  EXPECT_EQ(env().theme(), NBColorTheme::spruce);
  // Nothing is told of the change: the next call of theme() has to read the text again, so a
  // cached theme would fail here.
  storedTheme = "amber";
  EXPECT_EQ(env().theme(), NBColorTheme::amber);
  // Parsing is exact, so "Amber" is no theme, and the result is the default, spruce, rather than
  // the amber used just before.
  storedTheme = "Amber";
  EXPECT_EQ(env().theme(), NBColorTheme::spruce);
  storedTheme = "";
  EXPECT_EQ(env().theme(), NBColorTheme::spruce);
}

}  // namespace
}  // namespace nb_design
