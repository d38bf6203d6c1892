// The item list offscreen on the in-memory service: its rows, the menu and keys, the question
// before a delete, the clipboard, selection upkeep, and changes that run one at a time.
#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "nb_design/form.hpp"
#include "nb_design/text.hpp"
#include "nb_vault/item_list.hpp"
#include "vault_fixture.hpp"

namespace nb_vault {
namespace {

using nb_design::Role;
using nb_kit::ItemSummary;
using nb_vault_test::login;
using nb_vault_test::until;
using nb_vault_test::wait;

// The fixture shows a list of three logins next to the model that feeds it. Keys and menu entries
// go through the item actions to the mock service, the model reloads, and its callback gives the
// list the new items, so tests wait for the list or the model to change.
class ItemListTest : public nb_vault_test::VaultFixture {
 protected:
  ItemListTest() {
    // ids[2] has no password, which the clipboard test needs.
    ids = seed({login("Mail", "ann", "pw-mail"), login("Shop", "bob", "pw-shop"), login("Wiki")});
    list = new VaultItemList(actions);
    // From here on each change of the model refreshes the list. The items seeded earlier are
    // handed over by the next line, as the callback was not yet in place for them.
    model.itemsChanged = [this] { list->setItems(model.items); };
    list->setItems(model.items);
    root = window(list, nb_design::Scheme::light, {320, 400});
  }
  // Finds an entry by its exact text in the row's menu, or gives null, which lets a test check
  // that an entry exists.
  QAction* menuAction(int row, const QString& title) {
    QMenu* menu = list->rowMenuFor(row);
    for (QAction* a : menu->actions())
      if (a->text() == title) return a;
    return nullptr;
  }
  // rowOf gives a negative number for an id that is not in the list.
  bool listed(const std::string& id) { return list->model()->rowOf(id) >= 0; }
  QString clipboardText() { return QApplication::clipboard()->text(); }

  std::vector<std::string> ids;
  ItemActions actions{model.ops()};
  VaultItemList* list;
  QWidget* root;
};

TEST_F(ItemListTest, RowsAreItemRowsOnSurfaceAndTheSelectedOneOnPrimarySoft) {
  ASSERT_EQ(list->model()->rowCount(), 3);
  EXPECT_TRUE(list->view()->uniformItemSizes());
  const int h = ItemRowDelegate::rowHeight();
  list->setSelection(ids[1]);
  QApplication::processEvents();
  const nb_design::Colors c{nb_design::NBColorTheme::spruce, nb_design::Scheme::light};
  auto* viewport = list->view()->viewport();
  // The colours are sampled at x = 300 in a window 320 wide, to the right of the short texts. The
  // heights h / 2 and h + h / 2 are the middles of the first and second rows, and h - 1 is the
  // last pixel line of the first, where the divider runs.
  EXPECT_TRUE(nb_app_test::near(pixel(viewport, {300, h / 2}), c(Role::Surface)));
  EXPECT_TRUE(nb_app_test::near(pixel(viewport, {300, h + h / 2}), c(Role::PrimarySoft)));
  EXPECT_TRUE(nb_app_test::near(pixel(viewport, {300, h - 1}), c(Role::Border)));
  EXPECT_EQ(list->model()->index(0).data(Qt::AccessibleTextRole).toString(), "Mail, ann");
}

TEST_F(ItemListTest, RowsFillTheWidthBesideTheScrollBarAndNeverScrollSideways) {
  std::vector<ItemSummary> many;
  // Forty rows are far more than a window 400 high can hold, so the vertical scroll bar has to
  // appear.
  for (int i = 0; i < 40; ++i) {
    ItemSummary s;
    s.id = "many-" + std::to_string(i);
    s.title = "Site " + std::to_string(i);
    many.push_back(std::move(s));
  }
  list->setItems(many);
  QApplication::processEvents();
  QListView* view = list->view();
  // Without a visible scroll bar the width check below would prove nothing.
  ASSERT_TRUE(view->verticalScrollBar()->isVisible());
  EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
  EXPECT_EQ(view->visualRect(list->model()->index(0)).width(), view->viewport()->width());
}

TEST_F(ItemListTest, TheMenuNamesTheFavouriteByTheRow) {
  QMenu* menu = list->rowMenuFor(0);
  QStringList titles;
  for (QAction* a : menu->actions())
    titles << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(titles, (QStringList{"Copy password", "Favourite", "-", "Delete"}));
  menuAction(0, "Favourite")->trigger();
  until([&] { return !model.items.empty() && model.items[0].favorite; });
  // The row is looked up again by id, because a reload may have moved it.
  const int row = list->model()->rowOf(ids[0]);
  EXPECT_TRUE(model.items[static_cast<std::size_t>(row)].favorite);
  // The menu is asked for anew, since its text depends on the item's present state.
  EXPECT_NE(menuAction(row, "Unfavourite"), nullptr);
}

TEST_F(ItemListTest, DeleteAsksFirstAndCancelKeepsTheItem) {
  list->setSelection(ids[0]);
  list->view()->setFocus();
  QTest::keyClick(list->view(), Qt::Key_Delete);
  QMessageBox* box = list->deleteQuestionBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Delete \u201cMail\u201d?");
  EXPECT_EQ(box->informativeText(),
            "It is removed from this computer and, at the next sync, from your other devices.");
  box->findChild<QPushButton*>("cancelDelete")->click();
  QApplication::processEvents();
  // Cancelling must leave the item both in the service and in the list.
  EXPECT_TRUE(wait(mock->item(ids[0])).has_value());
  EXPECT_TRUE(listed(ids[0]));

  // The menu's Delete asks too; "Delete" deletes, the selection clears.
  menuAction(0, "Delete")->trigger();
  // This is a new question, so the box is fetched again; the one from the key press has been
  // answered.
  box = list->deleteQuestionBox();
  ASSERT_NE(box, nullptr);
  // Opening the question has deleted nothing yet.
  EXPECT_TRUE(wait(mock->item(ids[0])).has_value());
  box->findChild<QPushButton*>("confirmDelete")->click();
  until([&] { return !listed(ids[0]); });
  EXPECT_FALSE(wait(mock->item(ids[0])).has_value());
  EXPECT_EQ(list->selection(), std::nullopt);
}

TEST_F(ItemListTest, CtrlCCopiesTheSelectionsPasswordThroughTheSecureClipboard) {
  // A known text makes it visible if a copy happens when none should.
  QApplication::clipboard()->setText("before");
  list->view()->setFocus();
  // Nothing selected: nothing copied.
  QTest::keyClick(list->view(), Qt::Key_C, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(clipboardText(), "before");
  list->setSelection(ids[1]);
  QTest::keyClick(list->view(), Qt::Key_C, Qt::ControlModifier);
  until([&] { return clipboardText() == "pw-shop"; });
  EXPECT_EQ(clipboardText(), "pw-shop");
  EXPECT_TRUE(
      QApplication::clipboard()->mimeData()->hasFormat(nb_kit_platform::SecureClipboard::hintType));
  // Once the lifetime has passed on the fake clock, the copied password must be gone.
  advance(nb_kit_platform::SecureClipboard::lifetime);
  QApplication::processEvents();
  EXPECT_EQ(clipboardText(), "");
  // An item without a password leaves the clipboard as it was.
  QApplication::clipboard()->setText("kept");
  menuAction(list->model()->rowOf(ids[2]), "Copy password")->trigger();
  // There is no change to wait for, so a number of event rounds give an unwanted copy the chance
  // to show itself.
  for (int i = 0; i < 20; ++i)
    QApplication::processEvents();
  EXPECT_EQ(clipboardText(), "kept");
}

TEST_F(ItemListTest, ASelectionNoLongerListedIsDroppedButNotOnTheFirstList) {
  // A list that has not received any items yet, unlike the fixture's own, which got its first in
  // the constructor.
  auto* fresh = new VaultItemList(actions);
  fresh->setSelection("restored-id");
  fresh->setItems(model.items);
  EXPECT_EQ(fresh->selection(), "restored-id");  // restored ids wait for the first change
  int changes = 0;
  QObject::connect(fresh, &VaultItemList::selectionChanged, [&] { ++changes; });
  // The same items again, but now as a change: the id is still not among them, so the selection is
  // dropped and reported once.
  fresh->setItems(model.items);
  EXPECT_EQ(fresh->selection(), std::nullopt);
  EXPECT_EQ(changes, 1);
  // The list was created without a parent, so nothing else deletes it.
  delete fresh;

  list->setSelection(ids[1]);
  // This list is past its first items, so leaving out the selected one clears the selection at
  // once.
  list->setItems({model.items[0]});
  EXPECT_EQ(list->selection(), std::nullopt);
  list->setItems(model.items);  // it does not come back
  EXPECT_EQ(list->selection(), std::nullopt);
}

TEST_F(ItemListTest, AnEmptyListShowsItsEmptyState) {
  // The text is set while the list still has rows; it becomes visible only when the list is
  // emptied.
  list->setEmpty(emptyList("zz", true, std::nullopt));
  list->setItems({});
  EXPECT_TRUE(list->emptyState()->isVisible());
  EXPECT_EQ(list->emptyState()->title()->text(), "No Results for \u201czz\u201d");
  list->setItems(model.items);
  EXPECT_FALSE(list->emptyState()->isVisible());
}

TEST_F(ItemListTest, AFavouriteAndADeleteStartedTogetherLeaveTheItemDeleted) {
  // The favourite loads the item before the delete runs; were they to overlap, its save would
  // bring the deleted item back.
  const int reloads = model.reloads;
  list->toggleFavorite(ids[0]);
  (void)actions.deleteItem(ids[0]);
  // Each of the two changes ends in one reload, so two more reloads and an idle queue mean that
  // both are done.
  until([&] { return model.reloads == reloads + 2 && !actions.queue()->busy(); });
  // Some further event rounds would let a late save bring the item back before the checks.
  for (int i = 0; i < 20; ++i)
    QApplication::processEvents();
  EXPECT_FALSE(wait(mock->item(ids[0])).has_value());
  EXPECT_FALSE(listed(ids[0]));
}

TEST(MutationQueueTest, TurnsRunOneAtATimeInOrder) {
  auto queue = MutationQueue::make();
  std::vector<std::string> log;
  // The coroutine reads its captures through this lambda, so the lambda must outlive the tasks.
  // The name is passed by value, so each task keeps its own.
  auto step = [&](std::string name, int hops) -> Task<void> {
    // The turn is held in a local until the body ends, and only then may the next step begin.
    auto turn = co_await MutationQueue::turn(queue);
    log.push_back(name + "+");
    // Each hop returns to the event loop through a zero timer and so gives the other steps a
    // chance to cut in. Without the queue, "b", which has no hops, would log between "a+" and
    // "a-".
    for (int i = 0; i < hops; ++i) {
      QTimer timer;
      timer.setSingleShot(true);
      timer.start(0);
      co_await qCoro(timer).waitForTimeout();
    }
    log.push_back(name + "-");
  };
  // All three are started before any events run, so the later ones have to queue behind the first.
  auto a = step("a", 3);
  auto b = step("b", 0);
  auto c = step("c", 1);
  // Each step logs two entries, so six mean that all have finished.
  until([&] { return log.size() == 6; });
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-"}));
  EXPECT_FALSE(queue->busy());
}

}  // namespace
}  // namespace nb_vault
