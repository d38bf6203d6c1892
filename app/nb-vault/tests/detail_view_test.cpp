// The item detail and the edit sheet offscreen on the in-memory service, on the fake clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include "nb_design/controls.hpp"
#include "nb_design/form.hpp"
#include "nb_design/rows.hpp"
#include "nb_design/text.hpp"
#include "nb_vault/detail_view.hpp"
#include "nb_vault/edit_view.hpp"
#include "vault_fixture.hpp"

namespace nb_vault {
namespace {

using namespace std::chrono_literals;
using nb_kit::SecretString;
using nb_vault_test::login;
using nb_vault_test::until;
using nb_vault_test::wait;

// The fixture seeds a full login and a secure note, then shows the detail column over item actions
// whose save can be told to fail. A test picks an item with show(), drives the widgets as a user
// would, and reads the outcome from the view, from the edit sheet's draft, or from the mock
// service when it matters what was really stored.
class DetailViewTest : public nb_vault_test::VaultFixture {
 protected:
  DetailViewTest() {
    auto mail = login("Mail", "ann", "pw-mail");
    mail.urls = {"https://mail.example", "https://webmail.example", "https://m.example"};
    mail.totp = SecretString("JBFHX9CSUMMI2IFV");
    mail.tags = {"work"};
    mail.notes = SecretString("the notes");
    auto note = login("Plans");
    note.kind = nb_kit::ItemKind::secureNote;
    note.notes = SecretString("buy milk");
    // The tests rely on this order: ids[0] is the login with three URLs, a code secret, a tag and
    // notes, and ids[1] is the note, which has neither a password nor a code.
    ids = seed({mail, note});
    column = new ItemDetailColumn(actions);
    root = window(column, nb_design::Scheme::light, {700, 800});
  }

  // Selecting only starts the load, so this waits until the view holds an item with the wanted id.
  // Checking the id matters because the view is reused: right after the call it may still hold the
  // item shown before.
  ItemDetailView* show(const std::string& id) {
    column->setSelection(id);
    auto* view = column->detail();
    until([&] { return view->item() && view->item()->id == id; });
    QApplication::processEvents();
    return view;
  }
  // Wraps the model's operations so that save is refused while failSaves is above zero; the other
  // operations stay as they are. The lambda captures the fixture and reads the counter at each
  // save, so a test can arm a failure long after the actions were built.
  ItemModel failingOnce() {
    auto ops = model.ops();
    // The real save is copied into the capture before the assignment replaces it, so the wrapper
    // calls the original and not itself.
    ops.save = [this, save = ops.save](nb_kit::ItemDetail item) -> Task<bool> {
      // A refused save uses up one count, leaves a message in the model and returns false without
      // reaching the service. With failSaves at 1 the first save fails and the second goes
      // through.
      if (failSaves > 0) {
        --failSaves;
        model.errorMessage = "The disk is full.";
        co_return false;
      }
      co_return co_await save(std::move(item));
    };
    return ops;
  }
  // Looks a widget up by object name among all descendants. It gives null when there is no such
  // child or it has another type, which the tests also use to check presence.
  template <class W>
  W* find(QWidget* in, const char* name) {
    return in->findChild<W*>(QString::fromLatin1(name));
  }
  QString clipboardText() { return QApplication::clipboard()->text(); }

  std::vector<std::string> ids;
  // How many of the coming saves to refuse; at zero every save goes through.
  int failSaves = 0;
  // Built from the base fixture's model, which exists before this member, and ready before the
  // constructor body hands it to the column.
  ItemActions actions{failingOnce()};
  ItemDetailColumn* column;
  QWidget* root;
};

TEST_F(DetailViewTest, NoSelectionShowsThePlaceholder) {
  column->setSelection(std::nullopt);
  EXPECT_EQ(column->currentWidget(), column->placeholder());
  EXPECT_EQ(column->placeholder()->title()->text(), "Select an item");
}

TEST_F(DetailViewTest, ALoginShowsItsRowsAndALiveCode) {
  auto* view = show(ids[0]);
  EXPECT_EQ(view->title(), "Mail");
  EXPECT_TRUE(view->editButton()->isEnabled());
  ASSERT_NE(view->passwordRow(), nullptr);
  ASSERT_NE(view->codeRow(), nullptr);
  EXPECT_NE(find<TagChips>(view, "tagChips"), nullptr);
  ASSERT_NE(find<QWidget>(view, "detailNotes"), nullptr);
  EXPECT_EQ(find<QWidget>(view, "detailNotes")->findChild<nb_design::SelectableText*>()->text(),
            "the notes");
  // The code is recomputed every second on the injected clock.
  const auto first = view->code()->secondsRemaining;
  // One step of fake time is enough for the countdown to move, with no real waiting.
  advance(1s);
  QApplication::processEvents();
  // The countdown wraps at the end of a period: 17 becomes 16, but 1 becomes 30. The start depends
  // on the clock's position, so both cases are allowed for.
  EXPECT_EQ(view->code()->secondsRemaining, first == 1 ? 30 : first - 1);

  // The next item has no secret: the code row goes once it has loaded; the view is reused.
  auto* again = show(ids[1]);
  // The same pointer shows that the view was refilled and not built anew, so the checks below
  // prove that rows of the earlier login were taken away.
  EXPECT_EQ(again, view);
  EXPECT_EQ(view->codeRow(), nullptr);
  EXPECT_EQ(view->code(), std::nullopt);
  EXPECT_EQ(view->passwordRow(), nullptr);
}

TEST_F(DetailViewTest, RevealHidesAfter30sAndOnDeactivationAndCopiesGoThroughTheClipboard) {
  auto* view = show(ids[0]);
  auto* password = view->passwordRow();
  password->revealButton()->click();
  EXPECT_TRUE(password->revealed());
  // The full 30 s pass on the fake clock. The row is then asked for from the view again, so the
  // checks don't depend on the old pointer still being the current row.
  advance(30s);
  QApplication::processEvents();
  EXPECT_FALSE(view->passwordRow()->revealed());
  view->passwordRow()->revealButton()->click();
  EXPECT_TRUE(view->passwordRow()->revealed());
  // Deactivation must hide the password at once: the next check runs without processing events in
  // between.
  nb_design::env().overrideAppActive(false);
  EXPECT_FALSE(view->passwordRow()->revealed());
  // Makes the app active again, so the copies below run under normal conditions.
  nb_design::env().overrideAppActive(true);

  view->passwordRow()->copyButton()->click();
  // The copy finishes later than the click, so the text is waited for.
  until([&] { return clipboardText() == "pw-mail"; });
  EXPECT_EQ(clipboardText(), "pw-mail");

  // Selected username text copied with Ctrl+C: concealed, and cleared at 90 s.
  auto* username = find<nb_design::SelectableText>(view, "detailUsername");
  ASSERT_NE(username, nullptr);
  username->setFocus();
  username->selectAll();
  QTest::keyClick(username, Qt::Key_C, Qt::ControlModifier);
  until([&] { return clipboardText() == "ann"; });
  EXPECT_EQ(clipboardText(), "ann");
  // The extra format shows that Ctrl+C went through the secure clipboard; Qt's own copy of
  // selected text would not add it.
  EXPECT_TRUE(
      QApplication::clipboard()->mimeData()->hasFormat(nb_kit_platform::SecureClipboard::hintType));
  advance(nb_kit_platform::SecureClipboard::lifetime);
  QApplication::processEvents();
  EXPECT_EQ(clipboardText(), "");
}

TEST_F(DetailViewTest, AFailedSaveKeepsTheSheetAndItsDraftUntilARetrySucceeds) {
  auto* view = show(ids[0]);
  view->editButton()->click();
  ItemEditView* sheet = view->editor();
  ASSERT_NE(sheet, nullptr);
  auto* title = find<nb_design::NBTextField>(sheet, "editTitle");
  // With the old title selected, typing replaces it instead of adding to it.
  title->selectAll();
  QTest::keyClicks(title, "Mail (work)");
  EXPECT_EQ(sheet->draft().title, "Mail (work)");
  failSaves = 1;
  // A QPointer turns null when its widget is destroyed, so the sheet can be checked after the save
  // even if it has gone.
  QPointer<ItemEditView> alive(sheet);
  sheet->saveButton()->click();
  // The sheet is busy while its save runs; its state can be judged only once that has ended.
  until([&] { return !sheet->busy(); });
  ASSERT_TRUE(alive);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->draft().title, "Mail (work)");
  EXPECT_EQ(model.errorMessage, "The disk is full.");
  // The service still has the old title, so the draft is the only place where the typed text
  // survives.
  EXPECT_EQ(wait(mock->item(ids[0]))->title, "Mail");
  EXPECT_TRUE(sheet->saveButton()->isEnabled());

  sheet->saveButton()->click();
  // A finished sheet may be hidden or already destroyed, and both count as closed. The null test
  // comes first so that a destroyed sheet is not dereferenced.
  until([&] { return !alive || !alive->isVisible(); });
  EXPECT_EQ(wait(mock->item(ids[0]))->title, "Mail (work)");
  // The view picks up the new title separately from the sheet's closing, so it gets its own wait.
  until([&] { return view->title() == "Mail (work)"; });
  EXPECT_EQ(view->title(), "Mail (work)");
}

TEST_F(DetailViewTest, TheEditFormsBindings) {
  auto* view = show(ids[0]);
  view->openEditor();
  ItemEditView* sheet = view->editor();
  ASSERT_NE(sheet, nullptr);
  // The Website field edits the first URL and keeps the other two.
  auto* website = find<nb_design::NBTextField>(sheet, "editWebsite");
  EXPECT_EQ(website->text(), "https://mail.example");
  website->selectAll();
  QTest::keyClicks(website, "https://new.example");
  EXPECT_EQ(sheet->draft().urls,
            (std::vector<std::string>{"https://new.example", "https://webmail.example",
                                      "https://m.example"}));
  // Clearing the username stores it as absent.
  auto* username = find<nb_design::NBTextField>(sheet, "editUsername");
  username->selectAll();
  QTest::keyClick(username, Qt::Key_Backspace);
  EXPECT_EQ(sheet->draft().username, std::nullopt);
  // Generate: 24 characters, new each time.
  auto* generate = find<nb_design::NBButton>(sheet, "generatePassword");
  generate->click();
  // A copy, because the second click replaces the password in the draft.
  const auto first = *sheet->draft().password;
  EXPECT_EQ(first.size(), 24u);
  generate->click();
  EXPECT_NE(sheet->draft().password->view(), first.view());
  // Kind, id and date pass through.
  EXPECT_EQ(sheet->draft().id, ids[0]);
  EXPECT_EQ(sheet->draft().kind, nb_kit::ItemKind::login);
  EXPECT_EQ(sheet->draft().modifiedAt, view->item()->modifiedAt);
  // Cancel drops the copy.
  QPointer<ItemEditView> alive(sheet);
  sheet->cancelButton()->click();
  // Waits for the sheet to be destroyed, not only hidden, since its draft holds secrets that go
  // with it.
  until([&] { return !alive; });
  // The username was cleared and the password replaced in the draft only, so the stored item must
  // still have both old values.
  EXPECT_EQ(wait(mock->item(ids[0]))->username, "ann");
  EXPECT_EQ(wait(mock->item(ids[0]))->password->view(), "pw-mail");
}

TEST_F(DetailViewTest, ANewItemCannotBeSavedWithoutATitle) {
  // The sheet is built directly, without the column, with a save that succeeds at once and three
  // known tags to suggest.
  ItemEditView sheet(login(""), actions, [](nb_kit::ItemDetail) -> Task<bool> { co_return true; },
                     nullptr, {"Finance", "home", "Work"});
  EXPECT_FALSE(sheet.saveButton()->isEnabled());
  QTest::keyClicks(find<nb_design::NBTextField>(&sheet, "editTitle"), " ");
  // A single space already enables saving, so the title is not trimmed for this check.
  EXPECT_TRUE(sheet.saveButton()->isEnabled());
  // Tags typed are parsed; suggestions leave out what is there, ignoring case.
  QTest::keyClicks(find<nb_design::NBTextField>(&sheet, "tags"), "#Work,  work , home  office,,");
  // The "#" and the outer spaces go, the double space inside "home  office" becomes one, empty
  // parts are skipped, and "work" is dropped as a repeat of "Work", whose spelling came first.
  EXPECT_EQ(sheet.draft().tags, (std::vector<std::string>{"Work", "home office"}));
  auto* tags = sheet.tagsField();
  std::vector<QString> names;
  for (auto* b : tags->suggestionButtons())
    names.push_back(b->accessibleName());
  // "Work" is left out because it is already a tag, while "home" stays: "home office" is a
  // different tag, so whole names are compared.
  EXPECT_EQ(names, (std::vector<QString>{"Finance", "home"}));
  tags->field()->setText("work");
  for (auto* b : tags->suggestionButtons())
    if (b->accessibleName() == "home") b->click();
  // Clicking a suggestion appends it after a comma, and the draft follows the new text.
  EXPECT_EQ(tags->field()->text(), "work, home");
  EXPECT_EQ(sheet.draft().tags, (std::vector<std::string>{"work", "home"}));
  // Sign in with: a provider, then its account, then "Password only" drops both.
  auto* picker = sheet.findChild<QComboBox*>("signInWith");
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->itemText(0), "Password only");
  // Changing the index from code does not emit activated, which Qt keeps for user choices, so the
  // signal is sent by hand.
  picker->setCurrentIndex(1);
  Q_EMIT picker->activated(1);
  ASSERT_TRUE(sheet.draft().signInWith);
  auto* account = sheet.findChild<nb_design::NBTextField*>("signInAccount");
  QTest::keyClicks(account, "me");
  EXPECT_EQ(sheet.draft().signInWith->account, "me");
  picker->setCurrentIndex(0);
  Q_EMIT picker->activated(0);
  EXPECT_EQ(sheet.draft().signInWith, std::nullopt);
}

TEST_F(DetailViewTest, APasskeyIsDeletedAfterItsQuestion) {
  // The passkey is created for the login before that item is shown, so it is there when the view
  // loads.
  const nb_kit::Bytes hash(32, 7);
  auto created = wait(mock->createPasskey("example.com", {1, 2, 3}, "ann", hash, ids[0]));
  ASSERT_TRUE(created) << created.error().errorDescription();
  auto* view = show(ids[0]);
  // The passkeys may arrive after the item itself, so show() alone is not enough.
  until([&] { return view->passkeys().size() == 1; });
  ASSERT_EQ(view->passkeys().size(), 1u);
  view->askToDeletePasskey(view->passkeys()[0]);
  // The question does not block: the call returns with the box open, and the test can read it and
  // answer it.
  QMessageBox* box = view->passkeyQuestionBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Delete this passkey?");
  EXPECT_EQ(box->informativeText(),
            "You will no longer be able to sign in to example.com as ann with it, on any of your "
            "devices. Remove it from your account settings on example.com too.");
  // Cancelled: the passkey stays.
  box->reject();
  QApplication::processEvents();
  EXPECT_EQ(view->passkeys().size(), 1u);
  // The first question was closed by the rejection, so it is asked again and the box is fetched
  // anew.
  view->askToDeletePasskey(view->passkeys()[0]);
  view->passkeyQuestionBox()->findChild<QPushButton*>("confirmDeletePasskeyButton")->click();
  until([&] { return view->passkeys().empty(); });
  EXPECT_TRUE(view->passkeys().empty());
  // The view's list is empty, and the service must have lost the passkey too.
  EXPECT_TRUE(wait(mock->listPasskeys())->empty());
}

}  // namespace
}  // namespace nb_vault
