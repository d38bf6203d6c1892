// The vault and Settings windows over the application model on the in-memory service: an item
// made, changed and deleted through the model, the shared queue, the lock matrix from the
// model, signing out with its second chance, and deleting the account.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "nb_app/app_model.hpp"
#include "nb_app_screens/app_screen_model.hpp"
#include "nb_app_test/model_fixture.hpp"
#include "nb_design/controls.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_platform/key_stores.hpp"
#include "nb_kit_test/controlled_vault.hpp"
#include "nb_screens/emergency_kit_controls.hpp"
#include "nb_vault/app_windows.hpp"
#include "nb_vault/detail_view.hpp"
#include "nb_vault/edit_view.hpp"
#include "nb_vault/item_list.hpp"
#include "nb_vault/settings_window.hpp"
#include "nb_vault/vault_window.hpp"
#include "vault_fixture.hpp"

namespace nb_vault {
namespace {

using K = nb_kit::VaultError::Kind;
using nb_vault_test::until;
using nb_vault_test::wait;

// The layers from the inside out: mock holds the data, vault wraps it and can make a named call
// fail, and model talks to vault. A test that asks mock directly sees what is stored, whatever the
// model shows.
class AppWindowsTest : public nb_app_test::ModelFixture {
 protected:
  AppWindowsTest() {
    model = makeModel(vault);
    // Starting is asynchronous. Waiting for the items as well lets the tests take front() or
    // back() of the list without a check.
    until([&] { return model->started() && !model->items().empty(); });
  }
  // The order matters: the windows use the model and go first, then the model. Work still under
  // way can hold copies of the vault pointer, so the end is reached only when the fixture's own
  // copy is the last.
  ~AppWindowsTest() override {
    for (auto* w : windows)
      delete w;
    model.reset();
    until([&] { return vault.use_count() == 1; });
  }
  VaultWindowOptions vaultOptions() {
    VaultWindowOptions o;
    o.scene = scene;
    return o;
  }
  SettingsWindowOptions settingsOptions() {
    SettingsWindowOptions o;
    o.sharedDefaults = shared;
    return o;
  }
  // Takes ownership: the destructor deletes what is passed here, so a test must not delete it too.
  // The window is shown at a fixed size because the tests ask about visibility and compare
  // positions.
  template <class W>
  W* keep(W* w) {
    windows.push_back(w);
    w->resize(1100, 760);
    w->show();
    return w;
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& i : model->items())
      out.push_back(i.title);
    return out;
  }

  std::shared_ptr<nb_kit_memory::MockVaultService> mock =
      std::make_shared<nb_kit_memory::MockVaultService>(
          true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  std::shared_ptr<nb_kit_test::ControlledVault> vault =
      std::make_shared<nb_kit_test::ControlledVault>(mock);
  std::unique_ptr<nb_app::AppModel> model;
  // A test may put another store here, but has to do so before it calls vaultOptions(), which
  // copies the pointer.
  std::shared_ptr<nb_kit::Defaults> scene = std::make_shared<nb_kit::MemoryDefaults>();
  std::vector<QWidget*> windows;
};

// Saves the same sheet twice, first with a failure, and counts the items to see that only the
// second save added one.
TEST_F(AppWindowsTest, ANewItemIsSavedThroughTheModelAndAFailedSaveKeepsTheSheet) {
  auto* window = keep(makeVaultWindow(*model, vaultOptions()));
  const auto before = titles().size();
  window->findChild<QAbstractButton*>("newItem")->click();
  ItemEditView* sheet = window->editor();
  ASSERT_NE(sheet, nullptr);
  QTest::keyClicks(sheet->findChild<nb_design::NBTextField*>("editTitle"), "Router");
  // Applies to the next save only; the second click below goes through to the mock.
  vault->failNext("save", nb_kit::VaultError::invalid("the disk is full"));
  sheet->saveButton()->click();
  until([&] { return model->errorMessage().has_value(); });
  EXPECT_TRUE(model->errorMessage().has_value());
  ASSERT_TRUE(window->editor());
  EXPECT_EQ(sheet->draft().title, "Router");
  // The first failure is cleared from the model, so nothing of it is left when the second save
  // starts.
  model->setErrorMessage(std::nullopt);
  sheet->saveButton()->click();
  // Exactly one more than at the start, so the failed attempt left nothing behind.
  until([&] { return titles().size() == before + 1; });
  EXPECT_EQ(window->list()->model()->rowCount(), static_cast<int>(before + 1));
  // The item can show up in the model before the sheet has closed, so the closing is waited for
  // separately.
  until([&] { return !window->editor(); });
  EXPECT_EQ(window->editor(), nullptr);
}

TEST_F(AppWindowsTest, TheSelectionIsKeptAcrossLaunches) {
  QTemporaryDir dir;
  const std::filesystem::path file = dir.filePath("scene.json").toStdString();
  scene = std::make_shared<nb_kit::FileDefaults>(file);
  const nb_kit::ItemSummary chosen = model->items().back();
  // Not passed to keep(), because the test deletes this window itself to play the end of the first
  // launch.
  auto* first = makeVaultWindow(*model, vaultOptions());
  // The window's selectionChanged handler writes the id to the scene store; nothing here saves it
  // by hand.
  first->list()->setSelection(chosen.id);
  delete first;
  // The next launch reads the file afresh.
  scene = std::make_shared<nb_kit::FileDefaults>(file);
  auto* window = keep(makeVaultWindow(*model, vaultOptions()));
  EXPECT_EQ(window->list()->selection(), chosen.id);
  // The selection is there at once, while the item's detail is loaded afterwards.
  until([&] { return window->detail()->detail() && window->detail()->detail()->item(); });
  EXPECT_EQ(window->detail()->detail()->title(), QString::fromStdString(chosen.title));
  window->list()->setSelection(std::nullopt);
  // Read through a new store on the same file, so the key has to be gone from the disk and not
  // just from memory.
  EXPECT_EQ(nb_kit::FileDefaults(file).object(VaultWindow::kSelectionKey), std::nullopt);
}

TEST_F(AppWindowsTest, EveryWindowOfTheModelSharesOneQueue) {
  auto* a = keep(makeVaultWindow(*model, vaultOptions()));
  auto* b = keep(makeVaultWindow(*model, vaultOptions()));
  (void)a;
  (void)b;
  // The same model has to give the same object each time, since a queue per window could not keep
  // the order of their actions.
  EXPECT_EQ(&itemActions(*model), &itemActions(*model));
  const std::string id = model->items().front().id;
  // A favourite and a delete started together from two windows leave the item deleted.
  (void)itemActions(*model).toggleFavorite(id);
  (void)itemActions(*model).deleteItem(id);
  // Either condition alone could hold too early: the queue may be idle before the list has caught
  // up, or the list may change while work remains.
  until([&] {
    return !itemActions(*model).queue()->busy() &&
           std::none_of(model->items().begin(), model->items().end(),
                        [&](const auto& i) { return i.id == id; });
  });
  // Gives a late write of the favourite the chance to bring the item back; only then does the
  // check below mean something. It asks the mock, not the model's list.
  for (int i = 0; i < 20; ++i)
    QApplication::processEvents();
  EXPECT_FALSE(wait(mock->item(id)).has_value());
}

TEST_F(AppWindowsTest, SettingsFollowTheModelsLock) {
  auto* settings = keep(makeSettingsWindow(*model, settingsOptions()));
  SettingsView* view = settings->view();
  EXPECT_TRUE(view->lockNowButton()->isEnabled());
  EXPECT_TRUE(view->autoLock()->isEnabled());
  // The checks follow without a wait, so the lock and the controls have to change within the click
  // itself.
  view->lockNowButton()->click();
  EXPECT_TRUE(model->isLocked());
  EXPECT_FALSE(view->lockNowButton()->isEnabled());
  EXPECT_FALSE(view->autoLock()->isEnabled());
  EXPECT_FALSE(view->lockOnSleep()->isEnabled());
  EXPECT_FALSE(view->deleteAccountButton()->isEnabled());
  // The colour and appearance controls stay usable while the model is locked.
  EXPECT_TRUE(view->swatches()->isEnabled());
  EXPECT_TRUE(view->appearance()->isEnabled());
}

TEST_F(AppWindowsTest, OtherModulesSectionsSitInOrderAndPushOnTheWindowsStack) {
  std::vector<nb_app::AppModel*> builtFor;
  // Makes a section with one button that pushes a page. title and page are copied into the inner
  // function, which outlives this call; builtFor is shared by reference to count the builds.
  const auto builder = [&](QString title, QString page) -> SettingsSectionBuilder {
    return [&builtFor, title, page](nb_app::AppModel& m, const SettingsPush& push) -> QWidget* {
      builtFor.push_back(&m);
      auto* section = new nb_design::FormSection(title);
      auto* row = new QPushButton(page);
      row->setObjectName(page);
      // push is copied because the reference ends with the builder's call, while the click comes
      // later.
      QObject::connect(row, &QPushButton::clicked, section,
                       [push, page] { push(new nb_design::NavPage(page)); });
      section->addRow(row);
      return section;
    };
  };
  auto options = settingsOptions();
  options.syncSection = builder("Sync", "server");
  options.importExportSection = builder("Import & Export", "import");
  auto* settings = keep(makeSettingsWindow(*model, options));
  // Two sections, each built once and each for this model.
  EXPECT_EQ(builtFor, (std::vector<nb_app::AppModel*>{model.get(), model.get()}));
  // Heights in the window's own coordinates, so that widgets with different parents can be
  // compared; a smaller value sits higher up.
  const auto top = [&](QWidget* w) { return w->mapTo(settings, QPoint()).y(); };
  auto* sync = settings->findChild<QPushButton*>("server");
  auto* import = settings->findChild<QPushButton*>("import");
  ASSERT_TRUE(sync && import);
  EXPECT_LT(top(settings->view()->securitySection()), top(sync));
  EXPECT_LT(top(sync), top(import));
  EXPECT_LT(top(import), top(settings->view()->accountSection()));
  import->click();
  // The settings page itself is the first, the pushed page the second.
  ASSERT_EQ(settings->stack()->depth(), 2);
  EXPECT_EQ(settings->stack()->top()->title(), "import");
  // A new window (a new colour theme) builds its own.
  keep(makeSettingsWindow(*model, options));
  // Two builders times two windows: a widget has one parent, so the second window cannot take over
  // the sections of the first.
  EXPECT_EQ(builtFor.size(), 4u);
}

TEST_F(AppWindowsTest, TheEmergencyKitSectionComesLastBeforeTheAccount) {
  const auto kitIn = [](QWidget* window) {
    return window->findChild<nb_screens::EmergencyKitSection*>();
  };
  // With no screen model in the options there is no such section at all.
  EXPECT_EQ(kitIn(keep(makeSettingsWindow(*model, settingsOptions()))), nullptr);
  // This computer keeps its Secret Key; without a server the Kit has no setup code.
  ASSERT_TRUE(secretKeys->save("A3-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4"));
  nb_app_screens::AppScreenModel screens(*model);
  auto options = settingsOptions();
  // A stand-alone section with a known name, so that there is a neighbour above to compare the
  // Kit's position with.
  options.importExportSection = [](nb_app::AppModel&, const SettingsPush&) -> QWidget* {
    auto* section = new nb_design::FormSection("Import & Export");
    section->setObjectName("importExport");
    return section;
  };
  options.emergencyKit.model = &screens;
  auto* settings = keep(makeSettingsWindow(*model, options));
  auto* kit = kitIn(settings);
  ASSERT_NE(kit, nullptr);
  // The section exists at once, but its content arrives later.
  until([&] { return kit->kit().has_value(); });
  EXPECT_EQ(kit->kit()->secretKey.view(), "A3-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4");
  EXPECT_TRUE(kit->saveButton()->isVisible());
  EXPECT_FALSE(kit->qrButton()->isVisible());
  const auto top = [&](QWidget* w) { return w->mapTo(settings, QPoint()).y(); };
  auto* import = settings->findChild<nb_design::FormSection*>("importExport");
  ASSERT_NE(import, nullptr);
  EXPECT_LT(top(import), top(kit));
  EXPECT_LT(top(kit), top(settings->view()->accountSection()));
}

TEST_F(AppWindowsTest, SignOutAnywayAfterAFailedFinalSyncLeadsToOnboarding) {
  // Both sides need the server: the mock for the calls, the model for the sign-out button to be
  // shown.
  ASSERT_TRUE(wait(mock->configureServer("https://sync.example.com", {})));
  model->setServerURL("https://sync.example.com");
  auto* settings = keep(makeSettingsWindow(*model, settingsOptions()));
  SettingsView* view = settings->view();
  ASSERT_TRUE(view->signOutButton()->isVisible());
  // The first attempt fails on the network, which leads to a second box instead of a signed-out
  // device.
  vault->failNext("signOutDevice", nb_kit::VaultError(K::network));
  view->signOutButton()->click();
  view->signOutQuestionBox()->findChild<QPushButton*>("confirmSignOut")->click();
  until([&] { return view->signOutProblemBox() != nullptr; });
  ASSERT_NE(view->signOutProblemBox(), nullptr);
  EXPECT_EQ(view->signOutProblemBox()->text(), "Couldn't sync before signing out");
  // The failure alone must not remove the account; that takes the second, explicit choice.
  EXPECT_TRUE(model->hasAccount());
  view->signOutProblemBox()->findChild<QPushButton*>("signOutAnyway")->click();
  until([&] { return !model->hasAccount(); });
  EXPECT_FALSE(model->hasAccount());
}

// Three attempts on one sheet: a wrong password, a refusal by the service, and the right password.
// keyClicks adds to what the field holds, so the last attempt depends on the sheet emptying the
// field after a failure.
TEST_F(AppWindowsTest, DeletingTheAccount) {
  auto* settings = keep(makeSettingsWindow(*model, settingsOptions()));
  SettingsView* view = settings->view();
  view->deleteAccountButton()->click();
  DeleteAccountSheet* sheet = view->deleteSheet();
  ASSERT_NE(sheet, nullptr);
  QTest::keyClicks(sheet->password(), "not it");
  sheet->deleteButton()->click();
  until([&] { return !sheet->busy(); });
  EXPECT_EQ(sheet->message(), "That isn't your master password.");
  // Fails the call itself, so the password typed for this attempt plays no part in the message.
  vault->failNext("deleteAccount", nb_kit::VaultError(K::notAuthenticated));
  QTest::keyClicks(sheet->password(), "x");
  sheet->deleteButton()->click();
  until([&] { return !sheet->busy(); });
  EXPECT_EQ(sheet->message(),
            "Sign in to your server first (Settings \u203a Sync), so the account is deleted there "
            "too.");
  const auto settingsDemo = nb_kit_memory::MockVaultSettings::demonstration();
  // The sheet may delete itself once it is done; the guarded pointer then turns null and is not
  // followed.
  QPointer<DeleteAccountSheet> alive(sheet);
  QTest::keyClicks(sheet->password(), QString::fromStdString(settingsDemo.demoPassword));
  sheet->deleteButton()->click();
  until([&] { return !alive || !alive->isVisible(); });
  until([&] { return !model->hasAccount(); });
  EXPECT_FALSE(model->hasAccount());
}

}  // namespace
}  // namespace nb_vault
