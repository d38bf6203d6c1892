// The vault window offscreen on the in-memory service: sidebar, tags and search, the toolbar and
// its keys, a new item through the sheet, and "Find…".
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>

#include "nb_design/controls.hpp"
#include "nb_design/form.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit_flows/sync_controller.hpp"
#include "nb_vault/detail_view.hpp"
#include "nb_vault/edit_view.hpp"
#include "nb_vault/item_list.hpp"
#include "nb_vault/vault_window.hpp"
#include "vault_fixture.hpp"

namespace nb_vault {
namespace {

using namespace std::chrono_literals;
using nb_vault_test::login;
using nb_vault_test::until;
using nb_vault_test::wait;

// Runs the whole vault window over the in-memory service with two logins and a card. Work done in
// the window goes through ItemActions to the fake model, which saves or deletes, reloads and calls
// itemsChanged, and make() connects that call to the current window. The scene store belongs to
// the fixture, so it outlives a window and carries the selection to the next one. The account
// footer and the Find command are also tested here.
class VaultWindowTest : public nb_vault_test::VaultFixture {
 protected:
  // Work and work differ in case alone, to test that they share one row. Seeding comes before
  // make(), so the window finds its items at once. The ids keep the seeding order, so ids[0] is
  // Mail although the list shows Homework first.
  VaultWindowTest() {
    auto work = login("Mail", "ann", "pw");
    work.tags = {"Work"};
    auto home = login("Homework", "kid");
    home.tags = {"work"};
    auto card = login("Visa");
    card.kind = nb_kit::ItemKind::card;
    ids = seed({work, home, card});
    window_ = make();
    root = window(window_, nb_design::Scheme::light, {1100, 700});
  }
  VaultWindow* make() {
    // The return type of items is written out because the lambda would otherwise return a copy of
    // the vector. The window also gets a pointer to sync, which must outlive it.
    VaultSource source{
        .items = [this]() -> const std::vector<nb_kit::ItemSummary>& { return model.items; },
        .serverURL = [this] { return serverURL; },
        .sync = &sync,
        .lock = [this] { ++locks; },
        .scene = scene,
        .statusFooter = {},
        .openSettings = {},
    };
    auto* w = new VaultWindow(source, actions);
    // Holds a plain pointer to the newest window. After destroying one, call make() before
    // anything reloads the model.
    model.itemsChanged = [w] { w->itemsChanged(); };
    return w;
  }
  QStringList sidebarRows() {
    QStringList rows;
    for (int i = 0; i < window_->sidebar()->count(); ++i)
      rows << window_->sidebar()->item(i)->data(Qt::AccessibleTextRole).toString();
    return rows;
  }
  // Compares the whole text including the count, as in "Cards, 1". If nothing matches, the
  // selection stays as it was, so an outdated count shows up in a later check.
  void select(const QString& accessible) {
    for (int i = 0; i < window_->sidebar()->count(); ++i)
      if (window_->sidebar()->item(i)->data(Qt::AccessibleTextRole).toString() == accessible)
        window_->sidebar()->setCurrentRow(i);
  }
  // Read from the list's own model, so the titles are those left after filter and search, in list
  // order.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& i : window_->list()->model()->items())
      out.push_back(i.title);
    return out;
  }

  std::vector<std::string> ids;
  std::string serverURL;
  int locks = 0;
  std::shared_ptr<nb_kit::MemoryDefaults> scene = std::make_shared<nb_kit::MemoryDefaults>();
  // Declared before sync, which uses it: members are built in this order and destroyed in reverse.
  nb_kit_platform::ManualScheduler syncScheduler;
  nb_kit_flows::SyncController sync{
      mock, std::make_shared<nb_kit::MemoryDefaults>(), 2s, 60s, {}, syncScheduler};
  ItemActions actions{model.ops()};
  VaultWindow* window_;
  QWidget* root;
};

TEST_F(VaultWindowTest, SidebarTagsAndSearch) {
  // A category without items shows no number, and the Tags heading is a row of its own.
  EXPECT_EQ(sidebarRows(), (QStringList{"All items, 3", "Favourites", "Logins, 2", "Secure notes",
                                        "Cards, 1", "Identities", "Tags", "work, 2"}));
  EXPECT_EQ(window_->columnTitle()->text(), "All items");
  // One row for Work and work, spelled as the first item spells it; it selects both.
  select("work, 2");
  // Homework sorts before Mail, so its spelling "work" names the row.
  EXPECT_EQ(window_->filter(), VaultFilter::tag("work"));
  EXPECT_EQ(window_->columnTitle()->text(), "work");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Homework", "Mail"}));
  // The search narrows the filter; the badges stay.
  QTest::keyClicks(window_->searchField(), "#wor");
  // Mail has no "wor" in its title, so it can match through its tag alone.
  EXPECT_EQ(listed(), (std::vector<std::string>{"Homework", "Mail"}));
  window_->searchField()->clear();
  QTest::keyClicks(window_->searchField(), "home");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Homework"}));
  EXPECT_EQ(sidebarRows()[0], "All items, 3");
  select("Cards, 1");
  // The search text survives the change of row. Visa doesn't match "home", so the column is empty
  // and names the search.
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(window_->list()->emptyState()->title()->text(), "No Results for \u201chome\u201d");
  window_->searchField()->clear();
  EXPECT_EQ(listed(), (std::vector<std::string>{"Visa"}));
  // No selection in the sidebar: every item, "All items".
  window_->sidebar()->clearSelection();
  // No filter is a state of its own, distinct from the "All items" category, though both list all
  // three items.
  EXPECT_EQ(window_->filter(), std::nullopt);
  EXPECT_EQ(listed().size(), 3u);
  EXPECT_EQ(window_->columnTitle()->text(), "All items");
}

// The darkest (light) or lightest (dark) pixel of a widget's grab: its ink.
QColor ink(QWidget* widget, nb_design::Scheme scheme) {
  const QImage image = widget->grab().toImage();
  // Starts from the corner pixel and keeps whichever pixel stands out more.
  QColor best = image.pixelColor(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // In the light scheme a darker pixel wins, in the dark scheme one that is not darker. For
      // example, with best at 40 and c at 200 in dark, 200 < 40 is false, which equals the false
      // on the left, so c is taken.
      if ((scheme == nb_design::Scheme::light) == (c.lightness() < best.lightness())) best = c;
    }
  }
  return best;
}

TEST_F(VaultWindowTest, TheFooterStaysInsideANarrowSidebarAndItsSymbolIsInked) {
  for (const auto scheme : {nb_design::Scheme::light, nb_design::Scheme::dark}) {
    SCOPED_TRACE(scheme == nb_design::Scheme::light ? "light" : "dark");
    auto* footer = new SidebarAccountFooter({});
    footer->set({"laptopcomputer", false, "On this computer only", "No server"});
    window(footer, scheme, {170, 120});
    // The lines wrap within the footer's margin rather than run to the sidebar's edge.
    EXPECT_LE(footer->minimumSizeHint().width(), 170);
    const QRect line = footer->line1()->geometry();
    // In a footer 170 pixels wide, the line may reach 158 at most.
    EXPECT_LE(line.right(), footer->width() - 12);
    EXPECT_EQ(footer->line1()->text(), "On this computer only");
    // The symbol is drawn in the secondary text colour, as strong as the second line.
    const auto text2 = nb_design::color(nb_design::Role::Text2, nb_design::env().theme(), scheme);
    // Thin strokes blend into the background, so even the strongest pixel may miss the pure
    // colour; the comparison is near, not exact.
    EXPECT_TRUE(nb_app_test::near(ink(footer->symbol(), scheme), text2, 40))
        << ink(footer->symbol(), scheme).name().toStdString();
    auto* divider = footer->findChild<QWidget*>("footerDivider");
    ASSERT_NE(divider, nullptr);
    EXPECT_TRUE(nb_app_test::near(
        nb_app_test::DesignFixture::pixel(divider, {divider->width() / 2, 0}),
        nb_design::color(nb_design::Role::Border, nb_design::env().theme(), scheme)));
  }
}

TEST_F(VaultWindowTest, FooterAndToolbarFollowTheServerAndSignIn) {
  EXPECT_EQ(window_->footer()->line1()->text(), "On this computer only");
  EXPECT_EQ(window_->footer()->line2()->text(), "No server");
  EXPECT_FALSE(window_->syncButton()->isVisible());
  serverURL = "https://sync.example.com:8443/v1";
  // The window reads the address through a callback and has to be told that it changed.
  window_->serverChanged();
  // Just the host is shown: the scheme, the port 8443 and the path /v1 are dropped.
  EXPECT_EQ(window_->footer()->line1()->text(), "sync.example.com");
  EXPECT_EQ(window_->footer()->line2()->text(), "Not signed in");
  EXPECT_EQ(window_->footer()->symbol()->symbol(), "exclamationmark.icloud");
  EXPECT_NE(root->findChild<QWidget*>("openSettings"), nullptr);
  // Ctrl+Alt+S hides and shows the sidebar; the button says which.
  EXPECT_EQ(window_->sidebarButton()->accessibleName(), "Hide Sidebar");
  QTest::keyClick(root, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(window_->sidebarShown());
  EXPECT_EQ(window_->sidebarButton()->accessibleName(), "Show Sidebar");
  QTest::keyClick(root, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(window_->sidebarShown());
  root->findChild<QAbstractButton*>("lock")->click();
  // The callback counts and does nothing else, so the window stays open after the click.
  EXPECT_EQ(locks, 1);
}

TEST_F(VaultWindowTest, ANewItemIsSavedAndListed) {
  root->findChild<QAbstractButton*>("newItem")->click();
  ItemEditView* sheet = window_->editor();
  ASSERT_NE(sheet, nullptr);
  // A fresh sheet has nothing to save yet.
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
  QTest::keyClicks(sheet->findChild<nb_design::NBTextField*>("editTitle"), "Router");
  QTest::keyClicks(sheet->findChild<nb_design::NBTextField*>("editWebsite"), "http://192.168.1.1");
  sheet->saveButton()->click();
  // The save runs as a coroutine through the service and a reload, so the fourth title arrives
  // some time after the click.
  until([&] { return listed().size() == 4; });
  EXPECT_EQ(listed(), (std::vector<std::string>{"Homework", "Mail", "Router", "Visa"}));
  // The list is refreshed during the save and the sheet closes on its own account, so each is
  // awaited.
  until([&] { return !window_->editor(); });
  EXPECT_EQ(window_->editor(), nullptr);
  // Saving a new item does not select it.
  EXPECT_EQ(window_->list()->selection(), std::nullopt);
}

TEST_F(VaultWindowTest, SelectionLivesInTheSceneAndDeleteClearsIt) {
  window_->list()->setSelection(ids[0]);
  EXPECT_EQ(scene->string("vault.selection"), ids[0]);
  // The scene is written at once, but the detail loads its item later and has to be awaited.
  until([&] {
    return window_->detail()->detail() && window_->detail()->detail()->title() == "Mail";
  });
  // A new window (after a lock) starts on "All items" with an empty search and the same item.
  QTest::keyClicks(window_->searchField(), "Mai");
  destroy(root);
  window_ = make();
  root = window(window_, nb_design::Scheme::light, {1100, 700});
  // Unlike the selection, the "Mai" typed into the old window is not carried over.
  EXPECT_EQ(window_->search(), "");
  EXPECT_EQ(window_->filter(), VaultFilter::category(VaultCategory::all));
  EXPECT_EQ(window_->list()->selection(), ids[0]);
  // Delete asks, then deletes; the selection clears and the column says so.
  window_->list()->askToDelete(ids[0]);
  window_->list()->deleteQuestionBox()->findChild<QAbstractButton*>("confirmDelete")->click();
  until([&] { return listed().size() == 2; });
  EXPECT_EQ(window_->list()->selection(), std::nullopt);
  // The key is gone from the store, so a later window won't try to select the deleted item.
  EXPECT_EQ(scene->object("vault.selection"), std::nullopt);
  EXPECT_EQ(window_->detail()->currentWidget(), window_->detail()->placeholder());
}

TEST_F(VaultWindowTest, FindIsEnabledOnlyWhileAVaultWindowHasTheFocus) {
  VaultCommands commands;
  root->activateWindow();
  QApplication::setActiveWindow(root);
  // Activation goes through the event loop, and refresh() below needs the window to be active
  // already.
  until([&] { return root->isActiveWindow(); });
  commands.refresh();
  EXPECT_TRUE(commands.find()->isEnabled());
  QTest::keyClicks(window_->searchField(), "Mail");
  // Moves the focus away first, so that the search field having it afterwards is the command's
  // doing.
  window_->list()->view()->setFocus();
  commands.find()->trigger();
  EXPECT_TRUE(window_->searchField()->hasFocus());
  EXPECT_EQ(window_->search(), "Mail");  // the typed text stays
  // Another kind of window (the unlock screen) has no find action.
  auto* other = window(new QWidget, nb_design::Scheme::light, {200, 200});
  QApplication::setActiveWindow(other);
  until([&] { return other->isActiveWindow(); });
  // The enabled state is worked out anew here, now that a plain widget is the active window.
  commands.refresh();
  EXPECT_FALSE(commands.find()->isEnabled());
}

}  // namespace
}  // namespace nb_vault
