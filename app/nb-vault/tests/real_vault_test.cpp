// The vault window over the application model on a real SQLite vault: an item made and then
// edited in the window, and the window's selection, are there again after the program restarts
// on the same file.
#include <gtest/gtest.h>

#include <QTest>

#include "nb_app/app_model.hpp"
#include "nb_app_test/model_fixture.hpp"
#include "nb_design/controls.hpp"
#include "nb_ffi/exported.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_platform/key_stores.hpp"
#include "nb_test/temp_dir.hpp"
#include "nb_vault/app_windows.hpp"
#include "nb_vault/detail_view.hpp"
#include "nb_vault/edit_view.hpp"
#include "nb_vault/item_list.hpp"
#include "nb_vault/vault_window.hpp"
#include "vault_fixture.hpp"

namespace nb_vault {
namespace {

using nb_vault_test::until;
using nb_vault_test::wait;

constexpr const char* kMaster = "correct horse battery staple";

// One run of the program: the core on the vault file, its service and the model. What outlives
// it is on disk, or in the stores that stand for the keyring and the settings files.
struct Program {
  nb_ffi::exported::Core core;
  std::unique_ptr<nb_app::AppModel> model;
};

class RealVaultTest : public nb_app_test::ModelFixture {
 protected:
  ~RealVaultTest() override { quit(); }
  nb_app::AppModel& launch() {
    auto opened = nb_ffi::exported::open((dir / "vault.sqlite").string());
    EXPECT_TRUE(opened && *opened);
    program.core = std::move(**opened);
    program.model =
        makeModel(std::make_shared<nb_kit_core::CoreVaultService>(program.core, localKeys, false));
    until([&] { return program.model->started(); });
    return *program.model;
  }
  void quit() {
    delete window;
    window = nullptr;
    program.model.reset();
    program.core = {};
  }
  VaultWindow* show(nb_app::AppModel& model) {
    VaultWindowOptions options;
    options.scene = std::make_shared<nb_kit::FileDefaults>(dir / "scene.json");
    window = makeVaultWindow(model, std::move(options));
    window->resize(1100, 760);
    window->show();
    return window;
  }
  ItemEditView* editor() {
    if (window->editor()) return window->editor();
    auto* detail = window->detail()->detail();
    return detail ? detail->editor() : nullptr;
  }
  static void type(ItemEditView* sheet, const char* field, const QString& text) {
    auto* f = sheet->findChild<nb_design::NBTextField*>(field);
    ASSERT_NE(f, nullptr) << field;
    QTest::keyClicks(f, text);
  }

  nb_test::TempDir dir;
  std::shared_ptr<nb_kit::LocalKeyStoring> localKeys =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  Program program;
  VaultWindow* window = nullptr;
};

TEST_F(RealVaultTest, AnItemMadeAndEditedInTheWindowOutlivesARestart) {
  auto& first = launch();
  ASSERT_TRUE(wait(first.createAccount(nb_kit::SecretString(kMaster))))
      << first.errorMessage().value_or("");
  wait(first.loadState());
  ASSERT_FALSE(first.isLocked());
  show(first);
  window->findChild<QAbstractButton*>("newItem")->click();
  ASSERT_NE(editor(), nullptr);
  type(editor(), "editTitle", "Router");
  type(editor(), "editUsername", "admin");
  type(editor(), "editWebsite", "http://192.168.1.1");
  editor()->saveButton()->click();
  until([&] { return !first.items().empty() && !window->editor(); });
  ASSERT_EQ(first.items().size(), 1u);
  const std::string id = first.items().front().id;

  // Chosen in the list, then edited from its detail.
  window->list()->setSelection(id);
  until([&] { return window->detail()->detail() && window->detail()->detail()->item(); });
  window->detail()->detail()->editButton()->click();
  ItemEditView* sheet = editor();
  ASSERT_NE(sheet, nullptr);
  QTest::keyClicks(sheet->findChild<nb_design::NBTextField*>("editTitle"), " (attic)");
  QPointer<ItemEditView> alive(sheet);
  sheet->saveButton()->click();
  until([&] { return !alive && first.items().front().title == "Router (attic)"; });
  ASSERT_EQ(first.items().front().title, "Router (attic)");
  quit();

  auto& second = launch();
  ASSERT_TRUE(second.hasAccount());
  wait(second.unlock(nb_kit::SecretString(kMaster), std::nullopt));
  ASSERT_FALSE(second.isLocked()) << second.errorMessage().value_or("");
  until([&] { return !second.items().empty(); });
  show(second);
  EXPECT_EQ(window->list()->selection(), id);
  until([&] { return window->detail()->detail() && window->detail()->detail()->item(); });
  const auto& item = *window->detail()->detail()->item();
  EXPECT_EQ(item.title, "Router (attic)");
  EXPECT_EQ(item.username, "admin");
  EXPECT_EQ(item.urls, std::vector<std::string>{"http://192.168.1.1"});
}

}  // namespace
}  // namespace nb_vault
