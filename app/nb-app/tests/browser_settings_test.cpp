// The Browsers section: the presenter as a table, and the widget drawn offscreen.
#include "nb_app/browser_settings.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <QAbstractButton>
#include <QLabel>

#include "nb_app_test/scripted_prompter.hpp"

namespace nb_app {
namespace {

using View = BrowserSettingsView;

// English dates and lists, in UTC.
class BrowserSettings : public testing::Test {
 protected:
  // The expected strings hold English dates and lists, so the locale and the UTC zone are set
  // before the first test of the suite and do not depend on the machine. ICU takes ownership of
  // the time zone passed to adoptDefault, so nothing here deletes it.
  static void SetUpTestSuite() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  }
};

// Each pairing and request here carries these same six words; a pairing's row shows them joined by
// single spaces after the date.
const std::vector<std::string> kWords = {"acid", "bulb", "cork", "dune", "echo", "fawn"};

TEST_F(BrowserSettings, ThePresenterShowsStatusPendingAndPairings) {
  const BrowserPairingRequest waiting{"p1", "Chrome extension", "chrome-extension://x/", kWords};
  // A creation time of 0 is a real date and not a missing one: the row reads Jan 1, 1970.
  const BrowserPairing old{"a", "Firefox", "moz", kWords, 0};
  // 1797768000 seconds are 20807 whole days and 12 hours after the epoch, which is noon UTC on Dec
  // 20, 2026.
  const BrowserPairing recent{"b", "Brave", "chrome-extension://y/", kWords, 1797768000};
  // Each row pairs a state with the whole view expected of it. In the fourth, the problem takes
  // the place of the list: Chrome is available, yet the value is empty and the flag is true.
  const struct {
    BrowserSettingsState state;
    View view;
  } cases[] = {
      {{}, {{false, "Available in", "No supported browser found"}, std::nullopt, {}}},
      {{std::nullopt, {"Chrome"}, std::nullopt, {}}, {{false, "Available in", "Chrome"}, {}, {}}},
      {{std::nullopt, {"Chrome", "Brave", "Firefox"}, std::nullopt, {}},
       {{false, "Available in", "Chrome, Brave, and Firefox"}, {}, {}}},
      {{"The browser extension can't connect: x", {"Chrome"}, waiting, {}},
       {{true, "The browser extension can't connect: x", ""}, "Chrome extension is waiting", {}}},
      {{std::nullopt, {}, std::nullopt, {old, recent}},
       {{false, "Available in", "No supported browser found"},
        std::nullopt,
        {{"a", "Firefox", "Connected Jan 1, 1970 \u00b7 acid bulb cork dune echo fawn"},
         {"b", "Brave", "Connected Dec 20, 2026 \u00b7 acid bulb cork dune echo fawn"}}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(View::present(c.state), c.view);
}

// The search goes through all descendants by object name, so a row that is absent gives an empty
// vector and a test can check absence and text in the same way.
std::vector<std::string> texts(QWidget& w, const char* name) {
  std::vector<std::string> out;
  for (auto* l : w.findChildren<QLabel*>(name))
    out.push_back(l->text().toStdString());
  return out;
}

TEST_F(BrowserSettings, TheWidgetFollowsTheIntegration) {
  test::ScriptedPrompter prompter;
  BrowserIntegration browser([] { return false; }, [] {}, nullptr, prompter, {});
  BrowserSettingsSection section(browser);
  section.resize(520, 300);
  section.show();
  EXPECT_EQ(texts(section, "header"), std::vector<std::string>{"Browsers"});
  EXPECT_EQ(texts(section, "available"), std::vector<std::string>{"No supported browser found"});
  EXPECT_TRUE(texts(section, "pending").empty());

  browser.setPendingPairing(BrowserPairingRequest{"p", "Chrome extension", "c", kWords});
  browser.setPairings({{"a", "Firefox", "moz", kWords, 0}});
  // Any queued work of the two setters runs here, before the labels are read.
  QCoreApplication::processEvents();
  EXPECT_EQ(texts(section, "pending"), std::vector<std::string>{"Chrome extension is waiting"});
  // One pairing must give one button. The check is fatal because the button is dereferenced
  // further down.
  ASSERT_EQ(section.findChildren<QAbstractButton*>("disconnect").size(), 1);
  // Review without a bridge does nothing.
  section.findChild<QAbstractButton*>("review")->click();
  EXPECT_TRUE(prompter.shown.empty());
  // Disconnecting the last browser leaves the status and the pending row.
  section.findChild<QAbstractButton*>("disconnect")->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(section.findChildren<QAbstractButton*>("disconnect").empty());
  EXPECT_EQ(texts(section, "pending").size(), 1u);
  EXPECT_EQ(texts(section, "available").size(), 1u);
}

}  // namespace
}  // namespace nb_app
