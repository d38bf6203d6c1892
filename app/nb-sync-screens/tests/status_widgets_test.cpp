// The status views, the server fields and the pin sheet, offscreen.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "nb_design/controls.hpp"
#include "nb_design/form.hpp"
#include "nb_sync_screens/server_fields.hpp"
#include "nb_sync_screens/sync_status.hpp"
#include "screen_fixture.hpp"

namespace nb_sync_screens {
namespace {

using nb_kit_platform::ServerCertificate;
using nb_kit_platform::ServerCertificateFetcher::Chain;

// Drives the sync status views, the server fields and the pin sheet as offscreen widgets, with
// answers scripted in advance on the fixture's vault. Each test puts a widget in a window, changes
// the controller or simulates typing and clicks, lets pending work run with settle(), then reads
// back what is shown. Certificate fetches are replaced by coroutines: one answers at once and
// counts its calls, another stays suspended in a Gate until the test opens it. Scripted answers
// have to be in place before the call that uses them.
class StatusWidgetsTest : public ScreenFixture {};

TEST_F(StatusWidgetsTest, TheFooterFollowsTheControllerAndIsGoneWhileSignedOut) {
  auto* footer = new SyncStatusFooter(*sync);
  auto* root = window(footer);
  EXPECT_FALSE(footer->isVisible());

  vault->answerAlways("isLoggedIn", true);
  QCoro::waitFor(sync->refreshLoginState());
  settle();
  EXPECT_TRUE(footer->isVisible());
  EXPECT_EQ(footer->content()->look(), StatusLook{});  // never synced: an empty bar

  // Queued ahead of unlock(), because the offline text is expected right after it with no explicit
  // sync in between.
  vault->failNext("syncNow", nb_kit::VaultError(nb_kit::VaultError::Kind::network));
  unlock();
  EXPECT_EQ(footer->content()->look().text, "Offline");
  EXPECT_EQ(footer->accessibleName(), "Offline, Pull to retry");

  vault->answerAlways("isLoggedIn", false);
  QCoro::waitFor(sync->refreshLoginState());
  EXPECT_FALSE(footer->isVisible());
  (void)root;
}

TEST_F(StatusWidgetsTest, TheRowShowsTheErrorTextAndThenTheSyncTime) {
  auto* row = new SyncStatusRow(*sync);
  window(row);
  EXPECT_EQ(row->look().text, "Not synced yet");
  vault->answerAlways("isLoggedIn", true);
  vault->failNext("syncNow", nb_kit::VaultError(nb_kit::VaultError::Kind::network));
  unlock();
  EXPECT_EQ(row->look().kind, StatusLook::Kind::error);
  EXPECT_EQ(row->look().text, "The server could not be reached.");
  // Replaces the earlier error: the manual sync is awaited to its end, so the row can be read
  // without settling.
  vault->answerNext("syncNow", nb_kit::SyncReport{});
  QCoro::waitFor(sync->sync(nb_kit_flows::SyncController::Trigger::manual));
  EXPECT_EQ(row->look().text, "Synced");
}

// A chain of a leaf and one intermediate, answered at once.
PinFetchView::Fetch twoCertificates(int* calls) {
  return [calls](std::string) -> QCoro::Task<Chain> {
    // Counts through the caller's pointer, so the counter must outlive each fetch. The test uses
    // it to show that neither cancelling nor confirming a pin fetches again.
    ++*calls;
    co_return Chain(std::vector<ServerCertificate>{{"vault.example.org", {1, 2, 3}, 0},
                                                   {"Example CA", {4, 5, 6}, 1}});
  };
}

// Holds a coroutine until open() lets it go on.
struct Gate {
  // The awaiter refers to the gate: the task's promise takes awaiters by value.
  struct Wait {
    Gate* gate;
    bool await_ready() const noexcept { return false; }
    // Keeps one handle only: a second waiter would overwrite the first, which open() could then no
    // longer resume.
    void await_suspend(std::coroutine_handle<> handle) { gate->waiting = handle; }
    void await_resume() const noexcept {}
  };
  Wait wait() { return {this}; }
  std::coroutine_handle<> waiting;
  void open() {
    // The handle is cleared before the resume, so the coroutine may wait on the gate again and a
    // repeated open() does not resume it twice. Opening with nobody waiting does nothing and is
    // not remembered.
    if (waiting) std::exchange(waiting, {}).resume();
  }
};

QPushButton* button(QMessageBox* box, const char* name) {
  return box->findChild<QPushButton*>(name);
}

TEST_F(StatusWidgetsTest, ThePinSectionFollowsTheTextAndAConfirmedBackupPinLandsInItsField) {
  int fetches = 0;
  auto* form = new nb_design::FormView;
  ServerFields fields(vault, nullptr, twoCertificates(&fetches));
  // The onboarding screens take the fields through their interface.
  nb_screens::ServerFields& hosted = fields;
  int edits = 0;
  QObject::connect(&hosted, &nb_screens::ServerFields::edited, [&] { ++edits; });
  hosted.addSections(form);
  window(form, nb_design::Scheme::light, {640, 800});
  EXPECT_FALSE(fields.pinSection()->isVisible());
  EXPECT_EQ(fields.urlField()->placeholderText(), "https://vault.example.org");

  QTest::keyClicks(fields.urlField(), "HTTPS://vault.example.org");
  EXPECT_EQ(edits, 25);
  EXPECT_EQ(hosted.url(), "HTTPS://vault.example.org");
  EXPECT_TRUE(fields.pinSection()->isVisible());
  ASSERT_TRUE(fields.fetchButton()->isEnabled());
  // A value the sheet never offers, so that the later check shows a chosen backup pin leaves the
  // primary field alone.
  fields.setPrimaryPin("typed-primary");

  QTest::mouseClick(fields.fetchButton(), Qt::LeftButton);
  settle();
  PinFetchView* sheet = fields.pinSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(fetches, 1);
  ASSERT_EQ(sheet->rows().size(), 2u);
  // The expected pin is computed from the second certificate's bytes, which ties row 1 to the
  // intermediate rather than the leaf.
  const std::string pin = *memory->spkiPin({4, 5, 6});
  EXPECT_EQ(sheet->rows()[1].pin, pin);

  // The dialog's Cancel passes nothing on and keeps the rows.
  sheet->choose(1, false);
  ASSERT_NE(sheet->confirmation(), nullptr);
  EXPECT_TRUE(sheet->confirmation()->informativeText().contains(QString::fromStdString(pin)));
  QTest::mouseClick(button(sheet->confirmation(), "cancelPin"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(fields.backupPin().isEmpty());
  ASSERT_TRUE(fields.pinSheet());
  EXPECT_EQ(sheet->rows().size(), 2u);

  // There is one such button per row, so index 1 belongs to the intermediate, the row cancelled
  // above.
  auto* useBackup = sheet->findChildren<nb_design::NBButton*>("useBackupPin").at(1);
  QTest::mouseClick(useBackup, Qt::LeftButton);
  ASSERT_NE(sheet->confirmation(), nullptr);
  QTest::mouseClick(button(sheet->confirmation(), "pinIt"), Qt::LeftButton);
  settle();
  EXPECT_EQ(fields.backupPin().toStdString(), pin);
  EXPECT_EQ(fields.primaryPin(), "typed-primary");
  // Asks the fields again instead of using `sheet`, a plain pointer that must not be followed once
  // the sheet has closed.
  EXPECT_FALSE(fields.pinSheet());
  EXPECT_EQ(fetches, 1);

  // Plain http with a pin still typed: the section stays, the fetch button does not.
  fields.urlField()->setText("http://127.0.0.1");
  EXPECT_TRUE(fields.pinSection()->isVisible());
  EXPECT_FALSE(fields.fetchButton()->isEnabled());
  // Both pins have to go: with plain http, either one left would be a typed pin that keeps the
  // section shown.
  fields.setPrimaryPin("");
  fields.setBackupPin("");
  EXPECT_FALSE(fields.pinSection()->isVisible());
}

TEST_F(StatusWidgetsTest, TheSheetsCancelPassesNothingOnWhileTheFetchStillRuns) {
  bool chosen = false;
  auto* host = window(new QWidget);
  // A fetch that answers only when the gate opens, after the sheet closed.
  Gate gate;
  // The captured gate is read before the suspension and no capture after it, so the coroutine can
  // still finish if the closure is gone by then.
  auto never = [gate = &gate](std::string) -> QCoro::Task<Chain> {
    co_await gate->wait();
    co_return Chain(std::unexpected(nb_kit_platform::FetchError::noCertificate()));
  };
  // A QPointer turns null when the sheet is destroyed, which is how the test sees that Cancel
  // removed it.
  QPointer<PinFetchView> sheet = new PinFetchView(
      host, "https://vault.example.org", vault, [&](const QString&, bool) { chosen = true; },
      never);
  sheet->open();
  settle();
  EXPECT_TRUE(sheet->isVisible());
  auto* cancel = sheet->findChild<nb_design::NBButton*>("cancel");
  QTest::mouseClick(cancel, Qt::LeftButton);
  settle();
  EXPECT_FALSE(sheet);
  // Resumes the fetch with its sheet already gone; the late result must neither reach the callback
  // nor touch the destroyed view.
  gate.open();
  settle();
  EXPECT_FALSE(chosen);
}

}  // namespace
}  // namespace nb_sync_screens
