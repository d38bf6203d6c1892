// The two windows and their menus: the main window's size and commands, the one Settings window
// on Ctrl+, (made once, following the look), a theme change rebuilding both while the model
// stays, and the scene phase reaching the model after the first value only.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include "nb_design/appearance.hpp"
#include "nb_shell/look.hpp"
#include "nb_shell/shell.hpp"
#include "shell_fixture.hpp"

namespace nb_shell {
namespace {

// Drives a whole Shell over the unlocked in-memory model and checks it from outside, through its
// actions, key presses and window visibility. A test calls makeShell first, which starts the
// model, makes the look and hands both to the shell with two builders that count their calls.
// Those counters tell a window that is shown again from one that is built again. Work the model
// finishes later is polled for with until rather than checked at once.
class ShellTest : public nb_shell_test::ShellFixture {
 protected:
  Shell& makeShell(std::vector<QAction*> edit = {}) {
    look = std::make_unique<Look>(
        defaults, shared, nullptr,
        nb_design::palette(nb_design::NBColorTheme::spruce, nb_design::Scheme::light));
    shell = std::make_unique<Shell>(Shell::Parts{
        .model = &make(true),
        .look = look.get(),
        .main = [this] { return ++mainBuilds, new QLabel("main"); },
        .settings = [this] { return ++settingsBuilds, new QLabel("settings"); },
        .editActions = std::move(edit),
    });
    return *shell;
  }
  // The shell holds plain pointers to the look and the model, so it goes first and the look after
  // it. The base destructor resets the model only after this body has run.
  ~ShellTest() override {
    shell.reset();
    look.reset();
  }
  static QStringList menuTexts(QMenuBar* bar) {
    QStringList out;
    // Flattens the bar into one list: a menu's title, then its actions as text, space and
    // shortcut. Every top-level action must carry a menu, since it is dereferenced unchecked.
    for (QAction* menu : bar->actions()) {
      out << menu->text();
      for (QAction* a : menu->menu()->actions())
        if (!a->isSeparator()) out << a->text() + " " + a->shortcut().toString();
    }
    return out;
  }
  int mainBuilds = 0;
  int settingsBuilds = 0;
  std::unique_ptr<Look> look;
  std::unique_ptr<Shell> shell;
};

TEST_F(ShellTest, TheMainWindowItsMenusAndTheLockCommand) {
  auto* find = new QAction("Find\u2026");
  find->setShortcut(QKeySequence::Find);
  Shell& s = makeShell({find});
  // The action had to exist before the shell, so it gets its parent only now and is then deleted
  // with it.
  find->setParent(&s);
  EXPECT_EQ(s.mainWindow()->size(), QSize(1080, 680));
  EXPECT_EQ(s.mainWindow()->windowTitle(), "Nimbrale");
  EXPECT_EQ(mainBuilds, 1);
  EXPECT_EQ(menuTexts(s.mainWindow()->menuBar()).join(" | ").toStdString(),
            "&Vault | Lock Vault Ctrl+L | Settings\u2026 Ctrl+, | Quit Nimbrale Ctrl+Q | &Edit | "
            "Find\u2026 Ctrl+F");
  // Without this, a model that started locked would pass the wait below even if the command did
  // nothing.
  ASSERT_FALSE(model->isLocked());
  s.lockAction()->trigger();
  EXPECT_TRUE(nb_shell_test::until([&] { return model->isLocked(); }));
}

TEST_F(ShellTest, CtrlCommaOpensTheOneSettingsWindowAndAThemeChangeRebuildsBoth) {
  Shell& s = makeShell();
  s.mainWindow()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s.mainWindow()));
  EXPECT_EQ(s.settingsWindow(), nullptr);
  QTest::keyClick(s.mainWindow(), Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_NE(s.settingsWindow(), nullptr);
  nb_design::WindowRoot* settings = s.settingsWindow();
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(settingsBuilds, 1);
  // Closing must only hide the window: the next trigger has to bring back the same pointer with
  // the build count still 1.
  settings->close();
  s.settingsAction()->trigger();
  EXPECT_EQ(s.settingsWindow(), settings);
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(settingsBuilds, 1);

  const std::size_t items = model->items().size();
  shared->set("colorTheme", std::string("crimson"));
  // The new value is picked up by this explicit reread, after which each builder has run exactly
  // once more, from 1 to 2.
  look->reread();
  EXPECT_EQ(mainBuilds, 2);
  EXPECT_EQ(settingsBuilds, 2);
  // The pointer taken before the change is used again here, so the settings root must survive the
  // rebuild and only its content be made anew.
  for (QWidget* root : {static_cast<QWidget*>(s.mainRoot()), static_cast<QWidget*>(settings)}) {
    EXPECT_EQ(root->palette().color(QPalette::Highlight),
              nb_design::color(nb_design::Role::Primary, nb_design::NBColorTheme::crimson,
                               nb_design::Scheme::light));
  }
  EXPECT_FALSE(model->isLocked());
  EXPECT_EQ(model->items().size(), items);
}

TEST_F(ShellTest, TheScenePhaseReachesTheModelAfterTheFirstValue) {
  Shell& s = makeShell();
  // The hidden window's first phase, background, is not reported.
  QCoreApplication::processEvents();
  EXPECT_FALSE(model->backgroundedAt());
  // The spy starts after the first events are processed, so a count of 0 covers just the showing
  // of the window.
  QSignalSpy backgrounded(model.get(), &nb_app::AppModel::backgroundedAtChanged);
  s.mainWindow()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s.mainWindow()));
  QCoreApplication::processEvents();
  EXPECT_EQ(backgrounded.count(), 0);
  EXPECT_FALSE(model->backgroundedAt());
  s.mainWindow()->hide();
  ASSERT_TRUE(nb_shell_test::until([&] { return model->backgroundedAt().has_value(); }));
}

}  // namespace
}  // namespace nb_shell
