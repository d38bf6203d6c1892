// The colour swatches and the delete-account sheet offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "nb_design/controls.hpp"
#include "nb_kit_memory/gate.hpp"
#include "nb_vault/settings_view.hpp"
#include "vault_fixture.hpp"

namespace nb_vault {
namespace {

using nb_design::NBColorTheme;
using nb_vault_test::until;

// Drives the theme swatches and the delete-account sheet directly, each with a callback written in
// the test in place of a model. The swatch test records the themes passed to its callback. The
// sheet test swaps the answer its callback gives and can hold the callback at a gate, which lets
// it look at the sheet after a failure, during a run and after a success.
class SettingsViewTest : public nb_vault_test::VaultFixture {};

TEST_F(SettingsViewTest, OneSwatchIsSelectedAndEachDrawsItsOwnTheme) {
  std::vector<NBColorTheme> chosen;
  auto* swatches =
      new ThemeSwatches(NBColorTheme::spruce, [&](NBColorTheme t) { chosen.push_back(t); });
  window(swatches, nb_design::Scheme::light, {460, 120});
  for (const auto t : nb_design::kAllThemes) {
    auto* s = swatches->swatch(t);
    // True for spruce and false for the other themes, so a second selected swatch fails here too.
    EXPECT_EQ(s->selected(), t == NBColorTheme::spruce);
    EXPECT_EQ(s->sizeHint().width() >= 38, true);
    // The circle is the swatch's own theme's Primary, whatever is applied.
    EXPECT_TRUE(nb_app_test::near(pixel(s, {s->width() / 2, 8}),
                                  nb_design::themeColor(t, 0, nb_design::Scheme::light)))
        << nb_design::rawValue(t);
  }
  EXPECT_EQ(swatches->swatch(NBColorTheme::ocean)->accessibleName(), "Ocean");
  QTest::mouseClick(swatches->swatch(NBColorTheme::crimson), Qt::LeftButton);
  // One entry means the click reported once and the initial spruce was not reported as a choice.
  EXPECT_EQ(chosen, std::vector<NBColorTheme>{NBColorTheme::crimson});
  EXPECT_TRUE(swatches->swatch(NBColorTheme::crimson)->selected());
  EXPECT_FALSE(swatches->swatch(NBColorTheme::spruce)->selected());
  EXPECT_EQ(swatches->swatch(NBColorTheme::crimson)->accessibleDescription(), "Selected");
}

TEST_F(SettingsViewTest, TheDeleteSheetShowsAFailureRefusesCloseWhileBusyAndClosesOnSuccess) {
  std::optional<std::string> answer = "That isn't your master password.";
  std::vector<std::string> tried;
  std::optional<nb_kit_memory::Gate> gate;
  // Text means failure and nullopt means success. The password is noted before the gate, so a held
  // run already counts in tried, while answer is read after the gate opens.
  auto remove = [&](nb_kit::SecretString password) -> nb_kit::Task<std::optional<std::string>> {
    tried.emplace_back(password.view());
    if (gate) co_await gate->pass();
    co_return answer;
  };
  DeleteAccountSheet sheet(remove);
  sheet.show();
  EXPECT_FALSE(sheet.deleteButton()->isEnabled());
  // Return on an empty field does nothing; a space is a password.
  QTest::keyClick(sheet.password(), Qt::Key_Return);
  EXPECT_TRUE(tried.empty());
  QTest::keyClicks(sheet.password(), " ");
  EXPECT_TRUE(sheet.deleteButton()->isEnabled());
  sheet.password()->clear();
  QTest::keyClicks(sheet.password(), "wrong");
  sheet.deleteButton()->click();
  until([&] { return !sheet.busy(); });
  EXPECT_EQ(sheet.message(), "That isn't your master password.");
  // A failed run empties the field, and that is what disables the button again.
  EXPECT_EQ(sheet.password()->text(), "");
  EXPECT_FALSE(sheet.deleteButton()->isEnabled());
  EXPECT_TRUE(sheet.isVisible());

  // While it runs: the message is gone, Cancel and Esc do nothing.
  gate.emplace();
  // From here the callback reports success, but not before the gate is opened.
  answer.reset();
  QTest::keyClicks(sheet.password(), "right");
  QTest::keyClick(sheet.password(), Qt::Key_Return);
  EXPECT_TRUE(sheet.busy());
  EXPECT_EQ(sheet.message(), std::nullopt);
  EXPECT_FALSE(sheet.cancelButton()->isEnabled());
  EXPECT_FALSE(sheet.deleteButton()->isVisible());
  // Esc reaches a QDialog through reject(), so the direct call and the key press cover both ways
  // in.
  sheet.reject();
  QTest::keyClick(&sheet, Qt::Key_Escape);
  EXPECT_TRUE(sheet.isVisible());
  sheet.run();  // a second start is refused
  gate->open();
  until([&] { return !sheet.isVisible(); });
  // Two entries show that neither Return on the empty field nor the second run() reached the
  // callback.
  EXPECT_EQ(tried, (std::vector<std::string>{"wrong", "right"}));
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace nb_vault
