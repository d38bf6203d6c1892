// The windows driven as a user would, offscreen: create an account, see the kit, lock, unlock;
// and a real prompt dialog answered by its button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "model_fixture.hpp"
#include "nb_app/placeholders.hpp"

namespace nb_app::test {
namespace {

// The type is part of the search, so one object name can serve two kinds of widget: "secretKey" is
// a QLabel when the kit is shown and a QLineEdit on the unlock page. EXPECT is used because a
// fatal ASSERT cannot stand in a function that returns a value.
template <class W>
W* child(QWidget& root, const char* name) {
  W* w = root.findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

TEST_F(ModelTest, CreateSeeTheKitLockAndUnlock) {
  auto& m = make();
  RootView root(m);
  root.resize(1080, 680);
  root.show();
  ASSERT_EQ(root.page(), RootView::Page::createAccount);
  child<QLineEdit>(root, "password")->setText("a long master password");
  // The exclamation mark is the only difference, so the attempt must end in an error and not in an
  // account.
  child<QLineEdit>(root, "repeat")->setText("a long master password!");
  child<QPushButton>(root, "create")->click();
  // The outcome of the click is waited for, since it need not be there when click returns.
  ASSERT_TRUE(waitFor([&] { return m.errorMessage().has_value(); }));
  EXPECT_EQ(m.errorMessage(), "The two passwords are not the same.");

  // Both fields are typed again, so the second attempt does not depend on what the first one left
  // in them.
  child<QLineEdit>(root, "password")->setText("a long master password");
  child<QLineEdit>(root, "repeat")->setText("a long master password");
  child<QPushButton>(root, "create")->click();
  // The page cannot serve as the signal here, because it stays createAccount while the kit is
  // shown; the key's label being filled is what tells that the account exists.
  ASSERT_TRUE(waitFor([&] { return !child<QLabel>(root, "secretKey")->text().isEmpty(); }));
  EXPECT_EQ(child<QLabel>(root, "secretKey")->text().toStdString(), kNewKey);
  // The state may move on underneath; the kit stays until the user continues.
  run(m.loadState());
  // Queued reactions to the new state run first, otherwise a page that switches too early would go
  // unnoticed by the next check.
  QCoreApplication::processEvents();
  EXPECT_EQ(root.page(), RootView::Page::createAccount);
  child<QPushButton>(root, "continue")->click();
  ASSERT_TRUE(waitFor([&] { return root.page() == RootView::Page::items; }));

  child<QPushButton>(root, "lock")->click();
  ASSERT_TRUE(waitFor([&] { return root.page() == RootView::Page::unlock; }));
  EXPECT_FALSE(child<QLineEdit>(root, "secretKey")->isVisible());  // kept in the key store
  child<QLineEdit>(root, "password")->setText("a long master password");
  child<QPushButton>(root, "unlock")->click();
  ASSERT_TRUE(waitFor([&] { return root.page() == RootView::Page::items; }));
  // The page alone would not prove it: the model itself must be unlocked too.
  EXPECT_FALSE(m.isLocked());
}

TEST(PromptDialog, AnswersWithTheButtonChosenAndThePopUpsRow) {
  DialogPrompter prompter;
  // run returns only once the dialog is answered, so the click is queued beforehand and happens in
  // the event loop that runs while the dialog is up.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* popup = dialog->findChild<QComboBox*>("choices");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->size(), QSize(280, 26));
    // Rows count from zero: row 1 is bob, and the answer below carries that 1 beside the button's
    // code.
    popup->setCurrentIndex(1);
    dialog->findChild<QPushButton*>("first")->click();
  });
  const PromptAnswer answer =
      prompter.run({"Sign in to a.example.com with a passkey?",
                    "Choose the account:",
                    {"Sign In", "Not Now"},
                    {"alice \u00b7 a.example.com", "bob \u00b7 a.example.com"}});
  EXPECT_EQ(answer, (PromptAnswer{kFirstButton, 1}));

  // Aborted from queued work while it is shown.
  QTimer::singleShot(0, [&] { prompter.abort(); });
  EXPECT_EQ(prompter.run({"Save a passkey?", "", {"Save Passkey", "Use Another Device"}, {}}).code,
            kAborted);
  // The second button must give a code of its own, different from the first button's and from an
  // abort.
  QTimer::singleShot(
      0, [] { QApplication::activeModalWidget()->findChild<QPushButton*>("second")->click(); });
  EXPECT_EQ(prompter.run({"Save this login?", "", {"Save", "Not Now"}, {}}).code, kSecondButton);
}

}  // namespace
}  // namespace nb_app::test
