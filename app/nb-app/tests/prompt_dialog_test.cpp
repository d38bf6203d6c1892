// A real prompt dialog answered by its button, its pop-up's row, and aborted while shown. (The
// windows driven as a user would are the shell's tests.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include "nb_app/prompter.hpp"

namespace nb_app::test {
namespace {

TEST(PromptDialog, AnswersWithTheButtonChosenAndThePopUpsRow) {
  DialogPrompter prompter;
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* popup = dialog->findChild<QComboBox*>("choices");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->size(), QSize(280, 26));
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
  QTimer::singleShot(
      0, [] { QApplication::activeModalWidget()->findChild<QPushButton*>("second")->click(); });
  EXPECT_EQ(prompter.run({"Save this login?", "", {"Save", "Not Now"}, {}}).code, kSecondButton);
}

}  // namespace
}  // namespace nb_app::test
