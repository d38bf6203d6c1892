// The first screen's fonts: once the design system's first-screen fonts are made, showing and
// drawing the welcome page or the unlock screen (with its Secret Key field) and the menu bar
// makes no font of its own, so the styles made while the program waits are all the first frame
// needs. Qt matches each font it makes through fontconfig: this program counts the matches.
#include <dlfcn.h>

#include <atomic>

#include <QMainWindow>
#include <QTest>

#include "nb_design/typography.hpp"
#include "nb_screens/root_view.hpp"
#include "nb_shell/program.hpp"
#include "nb_shell/shell.hpp"
#include "nb_shell/start_up.hpp"
#include "shell_fixture.hpp"

namespace {
std::atomic<int> fontMatches{0};
}

// fontconfig's FcFontMatch, counted (Qt calls it once for each font it makes). The types are
// fontconfig's pointers; only the name links.
extern "C" void* FcFontMatch(void* config, void* pattern, void* result) {
  using Match = void* (*)(void*, void*, void*);
  static const auto next = reinterpret_cast<Match>(::dlsym(RTLD_NEXT, "FcFontMatch"));
  ++fontMatches;
  return next(config, pattern, result);
}

namespace nb_shell {
namespace {

using nb_shell_test::until;

class FirstFrameTest : public nb_shell_test::ShellFixture {
 protected:
  // Shows the program's main window and draws it as its first frame.
  void showFirstFrame(nb_screens::RootScreen screen) {
    auto program = std::make_unique<Program>(*model, nb_shell_test::testParts(shared));
    QMainWindow* window = program->shell().mainWindow();
    window->show();
    auto* root = qobject_cast<nb_screens::RootView*>(program->shell().mainRoot()->content());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->screen(), screen);
    (void)window->grab();
  }
};

TEST_F(FirstFrameTest, TheFirstScreensFontsAreTheDesignSystemsFirstScreenFonts) {
  // Before the count starts, as the program does before its fonts: the style, the font database.
  prepareApplication(*qApp);
  const int before = fontMatches;
  for (const QFont& font : nb_design::firstScreenFonts())
    nb_design::prepareFont(font);
  ASSERT_GT(fontMatches, before) << "fontconfig's matches are not counted";

  fontMatches = 0;
  make(false);
  showFirstFrame(nb_screens::RootScreen::onboarding);
  EXPECT_EQ(fontMatches, 0) << "the welcome page made a font of its own";

  fontMatches = 0;
  model.reset();
  make(true);
  model->lock(true);
  ASSERT_TRUE(until([&] { return model->isLocked(); }));
  ASSERT_FALSE(model->hasStoredSecretKey());
  showFirstFrame(nb_screens::RootScreen::unlock);
  EXPECT_EQ(fontMatches, 0) << "the unlock screen made a font of its own";
}

}  // namespace
}  // namespace nb_shell
