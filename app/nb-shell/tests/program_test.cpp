// The program's windows over the real screens: on a fresh home the real program (the vault file,
// the keyring, the bridge of this user) opens on the welcome page; over the demonstration
// account the main window holds the vault window, Find… reaches its search, Ctrl+, opens the
// Settings screen with its Sync and Emergency Kit sections, the tint is the theme's Primary, and a
// lock brings the unlock screen.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QAbstractButton>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include "nb_app/make_model.hpp"
#include "nb_app/prompter.hpp"
#include "nb_design/appearance.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/text.hpp"
#include "nb_screens/emergency_kit_controls.hpp"
#include "nb_screens/root_view.hpp"
#include "nb_screens/screen_model.hpp"
#include "nb_shell/look.hpp"
#include "nb_shell/program.hpp"
#include "nb_shell/shell.hpp"
#include "nb_sync_screens/app_screens.hpp"
#include "nb_vault/item_list.hpp"
#include "nb_vault/settings_window.hpp"
#include "nb_vault/vault_window.hpp"
#include "shell_fixture.hpp"

namespace nb_shell {
namespace {

using nb_shell_test::until;

nb_screens::RootView* rootView(Shell& shell) {
  return qobject_cast<nb_screens::RootView*>(shell.mainRoot()->content());
}

bool showsText(QWidget* root, const QString& text) {
  for (auto* label : root->findChildren<QLabel*>())
    if (label->text() == text && label->isVisible()) return true;
  return false;
}

// Every place the real program keeps something, in a fresh temporary home (the home of the
// user database stays out of it: each of these names an absolute path).
class FreshHome {
 public:
  FreshHome() {
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
      const std::string dir = root_.path().toStdString() + "/" + variable;
      std::filesystem::create_directories(dir);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
      ::setenv(variable, dir.c_str(), 1);
    }
  }
  // The core may still be closing its files on its own thread.
  ~FreshHome() {
    until([&] { return root_.remove(); });
  }

 private:
  QTemporaryDir root_;
};

TEST(RealProgram, OnAFreshHomeOpensOnTheWelcomePage) {
  FreshHome home;
  nb_app::DialogPrompter prompter;
  std::unique_ptr<nb_app::AppModel> model(nb_app::makeModel(prompter));
  std::unique_ptr<Program> program(Program::make(*model, QApplication::palette()));
  Shell& shell = program->shell();
  prompter.setParent(shell.mainWindow());
  shell.mainWindow()->show();
  ASSERT_TRUE(until([&] { return model->started(); }));
  ASSERT_TRUE(until([&] { return rootView(shell) != nullptr; }));
  EXPECT_EQ(rootView(shell)->screen(), nb_screens::RootScreen::onboarding);
  EXPECT_TRUE(until([&] { return showsText(shell.mainWindow(), "Welcome to Nimbrale"); }));
  auto* create = shell.mainWindow()->findChild<QAbstractButton*>("chooseCreate");
  ASSERT_NE(create, nullptr);
  EXPECT_TRUE(create->isVisible());
  const std::weak_ptr<nb_kit::VaultService> vault = model->vaultPointer();
  program.reset();
  model.reset();
  EXPECT_TRUE(until([&] { return vault.expired(); })) << "a task of the model never ended";
}

class ProgramTest : public nb_shell_test::ShellFixture {
 protected:
  ProgramTest() {
    auto& m = make(true);
    program = std::make_unique<Program>(m, nb_shell_test::testParts(shared));
    program->shell().mainWindow()->show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(program->shell().mainWindow()));
  }
  ~ProgramTest() override { program.reset(); }
  Shell& shell() { return program->shell(); }
  nb_vault::VaultWindow* vaultWindow() {
    return shell().mainRoot()->findChild<nb_vault::VaultWindow*>();
  }
  std::unique_ptr<Program> program;
};

TEST_F(ProgramTest, TheVaultWindowItsFindAndTheLock) {
  ASSERT_EQ(rootView(shell())->screen(), nb_screens::RootScreen::vault);
  ASSERT_NE(vaultWindow(), nullptr);
  // The items load after the window shows: an empty list matches an empty model at first.
  EXPECT_TRUE(until([&] {
    return !model->items().empty() &&
           vaultWindow()->list()->model()->rowCount() == static_cast<int>(model->items().size());
  }));
  EXPECT_EQ(shell().mainRoot()->palette().color(QPalette::Highlight),
            nb_design::color(nb_design::Role::Primary, nb_design::NBColorTheme::spruce,
                             nb_design::Scheme::light));

  // Find… is on while the vault window is active; it focuses the search and keeps its text.
  vaultWindow()->searchField()->setText("git");
  vaultWindow()->list()->view()->setFocus();
  QAction* find = nullptr;
  for (QAction* menu : shell().mainWindow()->menuBar()->actions())
    for (QAction* a : menu->menu()->actions())
      if (a->text() == "Find\u2026") find = a;
  ASSERT_NE(find, nullptr);
  ASSERT_TRUE(until([&] { return find->isEnabled(); }));
  QTest::keyClick(shell().mainWindow(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(vaultWindow()->searchField()->hasFocus());
  EXPECT_EQ(vaultWindow()->searchField()->text(), "git");

  shell().lockAction()->trigger();
  ASSERT_TRUE(until([&] { return rootView(shell())->screen() == nb_screens::RootScreen::unlock; }));
  EXPECT_TRUE(until([&] { return vaultWindow() == nullptr; }));
  EXPECT_FALSE(find->isEnabled());
}

TEST_F(ProgramTest, CtrlCommaOpensTheSettingsScreenAndAThemeChangeRedrawsIt) {
  QTest::keyClick(shell().mainWindow(), Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_NE(shell().settingsWindow(), nullptr);
  auto* settings = qobject_cast<nb_vault::SettingsWindow*>(shell().settingsWindow()->content());
  ASSERT_NE(settings, nullptr);
  EXPECT_NE(settings->findChild<nb_sync_screens::SyncSettingsSection*>(), nullptr);
  EXPECT_NE(settings->findChild<nb_screens::EmergencyKitSection*>(), nullptr);
  EXPECT_EQ(settings->view()->lockNowButton()->isVisible(), true);

  // The swatch writes the shared suite; the look, reading it again, rebuilds both windows.
  shared->set("colorTheme", std::string("ocean"));
  program->look().reread();
  auto* again = qobject_cast<nb_vault::SettingsWindow*>(shell().settingsWindow()->content());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(shell().settingsWindow()->palette().color(QPalette::Highlight),
            nb_design::color(nb_design::Role::Primary, nb_design::NBColorTheme::ocean,
                             nb_design::Scheme::light));
  EXPECT_EQ(rootView(shell())->screen(), nb_screens::RootScreen::vault);
}

// As a user would: create a vault on this computer only, see the Secret Key, continue to the
// vault, lock, and unlock with the master password (the key kept by the computer).
class FlowTest : public nb_shell_test::ShellFixture {
 protected:
  ~FlowTest() override { program.reset(); }
  template <class W>
  W* child(const char* name) {
    W* w = program->shell().mainWindow()->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  std::unique_ptr<Program> program;
};

TEST_F(FlowTest, CreateSeeTheKeyLockAndUnlock) {
  auto& m = make(false);
  program = std::make_unique<Program>(m, nb_shell_test::testParts(shared));
  Shell& shell = program->shell();
  shell.mainWindow()->show();
  ASSERT_EQ(rootView(shell)->screen(), nb_screens::RootScreen::onboarding);
  child<QAbstractButton>("chooseCreate")->click();
  ASSERT_TRUE(until([&] { return shell.mainWindow()->findChild<QLineEdit*>("newPassword"); }));
  child<QAbstractButton>("useServer")->click();  // this computer only
  child<QLineEdit>("newPassword")->setText("a long master password");
  child<QLineEdit>("confirmPassword")->setText("a long master password");
  auto* create = child<QAbstractButton>("create");
  ASSERT_TRUE(create->isEnabled());
  create->click();
  ASSERT_TRUE(
      until([&] { return !child<nb_design::SelectableText>("secretKey")->text().isEmpty(); }));
  EXPECT_TRUE(child<nb_design::SelectableText>("secretKey")->text().startsWith("N1-"));
  // The key stays on the screen until the user goes on.
  EXPECT_EQ(rootView(shell)->screen(), nb_screens::RootScreen::onboarding);
  child<QAbstractButton>("continue")->click();
  ASSERT_TRUE(until([&] { return rootView(shell)->screen() == nb_screens::RootScreen::vault; }));
  EXPECT_TRUE(m.hasAccount());

  shell.lockAction()->trigger();
  ASSERT_TRUE(until([&] { return rootView(shell)->screen() == nb_screens::RootScreen::unlock; }));
  child<QLineEdit>("unlockPassword")->setText("a long master password");
  child<QAbstractButton>("unlock")->click();
  ASSERT_TRUE(until([&] { return rootView(shell)->screen() == nb_screens::RootScreen::vault; }));
  EXPECT_FALSE(m.isLocked());
}

}  // namespace
}  // namespace nb_shell
