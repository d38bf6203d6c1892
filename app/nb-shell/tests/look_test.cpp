// The look the windows follow: the stored theme and appearance as read, what a change of either
// does to the roots that follow it (a rebuild for the theme, a recolouring for the scheme) and to
// the application's palette, and the settings files followed from a home that has none yet; a
// root's content laid out once its window shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "nb_design/appearance.hpp"
#include "nb_design/environment.hpp"
#include "nb_shell/look.hpp"
#include "shell_fixture.hpp"

namespace nb_shell {
namespace {

using nb_design::NBColorTheme;
using nb_design::Scheme;

class LookTest : public nb_shell_test::ShellFixture {
 protected:
  QPalette platform(Scheme scheme) { return nb_design::palette(NBColorTheme::spruce, scheme); }
  std::shared_ptr<nb_kit::MemoryDefaults> standard = std::make_shared<nb_kit::MemoryDefaults>();
};

TEST_F(LookTest, ReadsTheStoredThemeAndAppearance) {
  struct Case {
    std::optional<std::string> theme;
    std::optional<std::string> appearance;
    Scheme platformScheme;
    NBColorTheme wantTheme;
    Scheme wantScheme;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, Scheme::light, NBColorTheme::spruce, Scheme::light},
      {"ocean", "system", Scheme::dark, NBColorTheme::ocean, Scheme::dark},
      {"Ocean", "dark", Scheme::light, NBColorTheme::spruce, Scheme::dark},  // names no theme
      {"graphite", "light", Scheme::dark, NBColorTheme::graphite, Scheme::light},
      {"amber", "sepia", Scheme::dark, NBColorTheme::amber, Scheme::dark},  // as "system"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme.value_or("-") + " " + c.appearance.value_or("-"));
    shared->remove("colorTheme");
    standard->remove("appearance");
    if (c.theme) shared->set("colorTheme", *c.theme);
    if (c.appearance) standard->set("appearance", *c.appearance);
    Look look(standard, shared, nullptr, platform(c.platformScheme));
    EXPECT_EQ(look.theme(), c.wantTheme);
    EXPECT_EQ(look.scheme(), c.wantScheme);
    // The components draw in that theme, and windows without a root in that palette.
    EXPECT_EQ(nb_design::env().theme(), c.wantTheme);
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight),
              nb_design::color(nb_design::Role::Primary, c.wantTheme, c.wantScheme));
  }
}

TEST_F(LookTest, AThemeChangeRebuildsTheRootsAndASchemeChangeRecoloursThem) {
  Look look(standard, shared, nullptr, platform(Scheme::light));
  int builds = 0;
  nb_design::WindowRoot root([&] {
    ++builds;
    return new QLabel("content");
  });
  look.follow(&root);
  root.show();
  QWidget* first = root.content();
  ASSERT_EQ(builds, 1);

  look.reread();  // nothing changed
  EXPECT_EQ(builds, 1);

  standard->set("appearance", std::string("dark"));
  look.reread();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(root.content(), first);
  EXPECT_EQ(root.scheme(), Scheme::dark);
  EXPECT_EQ(nb_design::schemeOf(root.palette()), Scheme::dark);

  shared->set("colorTheme", std::string("rose"));
  look.reread();
  EXPECT_EQ(builds, 2);
  EXPECT_NE(root.content(), first);
  EXPECT_EQ(root.palette().color(QPalette::Highlight),
            nb_design::color(nb_design::Role::Primary, NBColorTheme::rose, Scheme::dark));

  // A root that went is forgotten.
  {
    nb_design::WindowRoot gone([] { return new QLabel("gone"); });
    look.follow(&gone);
  }
  shared->set("colorTheme", std::string("violet"));
  look.reread();
  EXPECT_EQ(builds, 3);
}

TEST_F(LookTest, ARootLaysItsContentOutOnceItShowsAndShowsARebuildAtOnce) {
  int builds = 0;
  nb_design::WindowRoot root([&] {
    ++builds;
    return new QLabel("content");
  });
  // Before the window shows, its content waits to be laid out at the size the window will have.
  EXPECT_FALSE(root.content()->testAttribute(Qt::WA_WState_Polished));
  root.resize(500, 300);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  EXPECT_TRUE(root.content()->isVisible());
  EXPECT_EQ(root.content()->size(), QSize(500, 300));

  root.rebuild();
  EXPECT_EQ(builds, 2);
  EXPECT_TRUE(root.content()->isVisible());

  // Rebuilt while hidden, the content shows with the window.
  root.hide();
  root.rebuild();
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  EXPECT_TRUE(root.content()->isVisible());
}

TEST_F(LookTest, FollowsTheSettingsFilesFromAFreshHome) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const std::filesystem::path config = home.path().toStdString() + "/config/nimbrale";
  auto files = std::make_shared<nb_kit::FileDefaults>(config / "defaults.json");
  auto sharedFiles = std::make_shared<nb_kit::FileDefaults>(config / "shared-defaults.json");
  Look look(files, sharedFiles, nullptr, platform(Scheme::light));
  look.watchFiles();
  EXPECT_TRUE(std::filesystem::is_directory(config));
  // As the Settings window writes them, and another process for the theme.
  ASSERT_TRUE(files->set("appearance", std::string("dark")));
  EXPECT_TRUE(nb_shell_test::until([&] { return look.scheme() == Scheme::dark; }));
  ASSERT_TRUE(nb_kit::FileDefaults(config / "shared-defaults.json")
                  .set("colorTheme", std::string("amber")));
  EXPECT_TRUE(nb_shell_test::until([&] { return look.theme() == NBColorTheme::amber; }));
}

}  // namespace
}  // namespace nb_shell
