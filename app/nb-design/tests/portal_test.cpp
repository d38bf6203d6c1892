// The settings portal read over a real D-Bus round trip, from a stand-in on a private bus.
#include "nb_design/appearance.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "nb_test/private_bus.hpp"
#include "nb_test/settings_portal.hpp"

namespace nb_design {
namespace {

// One private bus for the tests here, started by the first call and kept until the program ends.
const nb_test::PrivateBus& bus() {
  static nb_test::PrivateBus b;
  return b;
}

const QString kAppearance = "org.freedesktop.appearance";

void waitReady(SettingsPortal& portal) {
  // A portal that is ready has already sent its signal, so waiting for it would run into the
  // timeout.
  if (portal.isReady()) return;
  QSignalSpy ready(&portal, &SettingsPortal::ready);
  // On a timeout ASSERT_TRUE leaves only this helper; the calling test records the failure and
  // goes on.
  ASSERT_TRUE(ready.wait(10000));
}

TEST(SettingsPortal, ReduceMotionFromGnomeOrKde) {
  nb_test::SettingsPortal stand_in(
      bus().address(), {{{"org.gnome.desktop.interface", "enable-animations"}, QVariant(false)}});
  SettingsPortal portal(bus().connect("client-2"));
  waitReady(portal);
  EXPECT_TRUE(portal.reduceMotion());
  QSignalSpy changed(&portal, &SettingsPortal::changed);
  stand_in.change("org.gnome.desktop.interface", "enable-animations", QVariant(true));
  ASSERT_TRUE(changed.wait(10000));
  EXPECT_FALSE(portal.reduceMotion());
  // GNOME now says that animations are on, and KDE's duration factor of 0 alone is enough to
  // reduce motion: either desktop's setting counts.
  stand_in.change("org.kde.kdeglobals.KDE", "AnimationDurationFactor", QVariant(0.0));
  ASSERT_TRUE(changed.wait(10000));
  EXPECT_TRUE(portal.reduceMotion());
}

TEST(SettingsPortal, ReadsTheSchemeAndFollowsItsChanges) {
  // The value is a quint32 because the portal's colour scheme is an unsigned 32-bit number on
  // D-Bus; 1 means dark and 2 light.
  nb_test::SettingsPortal stand_in(bus().address(),
                                   {{{kAppearance, "color-scheme"}, QVariant(quint32(1))}});
  SettingsPortal portal(bus().connect("client-1"));
  waitReady(portal);
  EXPECT_EQ(portal.colorScheme(), Scheme::dark);
  EXPECT_FALSE(portal.reduceMotion());

  QSignalSpy changed(&portal, &SettingsPortal::changed);
  stand_in.change(kAppearance, "color-scheme", QVariant(quint32(2)));
  ASSERT_TRUE(changed.wait(10000));
  EXPECT_EQ(portal.colorScheme(), Scheme::light);
  // No preference: the platform palette decides.
  stand_in.change(kAppearance, "color-scheme", QVariant(quint32(0)));
  ASSERT_TRUE(changed.wait(10000));
  EXPECT_EQ(portal.colorScheme(), std::nullopt);
}

TEST(SettingsPortal, WithoutAPortalThePaletteDecides) {
  // Nobody answers for the portal on the bus here, yet the client must still become ready, with no
  // scheme and motion not reduced.
  SettingsPortal portal(bus().connect("client-3"));
  waitReady(portal);
  EXPECT_EQ(portal.colorScheme(), std::nullopt);
  EXPECT_FALSE(portal.reduceMotion());
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  QPalette light;
  light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
  // The order of precedence, case by case: an explicit light or dark appearance beats everything,
  // then the portal's scheme, and the window colour of the palette counts only when the portal
  // gives none.
  EXPECT_EQ(resolveScheme(NBAppearance::system, portal.colorScheme(), dark), Scheme::dark);
  EXPECT_EQ(resolveScheme(NBAppearance::system, portal.colorScheme(), light), Scheme::light);
  EXPECT_EQ(resolveScheme(NBAppearance::system, Scheme::dark, light), Scheme::dark);
  EXPECT_EQ(resolveScheme(NBAppearance::light, Scheme::dark, dark), Scheme::light);
  EXPECT_EQ(resolveScheme(NBAppearance::dark, Scheme::light, light), Scheme::dark);
}

}  // namespace
}  // namespace nb_design
