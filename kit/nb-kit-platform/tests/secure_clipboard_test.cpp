/*
 * Checks that a copied secret carries its hint, leaves the clipboard after 90 seconds, and is
 * cleared only while it is still this program's copy. A manual scheduler moves the time, so no
 * test waits for the real deadline. The fixture's tests paste through xclip, as another program
 * would, and need an X display; the last two look at Qt's clipboard within the process.
 */
#include "nb_kit_platform/secure_clipboard.hpp"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>

namespace nb_kit_platform {
namespace {

using namespace std::chrono_literals;

// xclip on the X display, with this process's event loop running meanwhile: xclip asks us for
// the selection, and we answer it from the loop.
struct Xclip {
  int exitCode;
  QByteArray out;
};
Xclip xclip(const QStringList& args, const QByteArray& input = {}) {
  QProcess p;
  p.start("xclip", QStringList{"-selection", "clipboard"} + args);
  p.waitForStarted(-1);
  if (!input.isEmpty()) p.write(input);
  // Ends xclip's input, so that a call which copies knows its text is complete.
  p.closeWriteChannel();
  // A blocking waitForFinished() here would leave xclip waiting for a selection that this thread
  // could no longer deliver.
  while (p.state() != QProcess::NotRunning) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return {p.exitCode(), p.readAllStandardOutput()};
}

class SecureClipboardOnX : public ::testing::Test {
 protected:
  // A skip in SetUp() keeps the test body from running, so the bodies needn't check the platform
  // themselves.
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      GTEST_SKIP() << "needs an X display (the test runs under xvfb-run)";
    }
  }
  QByteArray pasted(const char* target = "UTF8_STRING") {
    // An empty answer is no entry either: a cleared clipboard has no owner, or one with nothing.
    const Xclip x = xclip({"-o", "-t", target});
    // A failed paste and an empty one give the same marker, which no test copies as its text.
    return x.exitCode == 0 && !x.out.isEmpty() ? x.out : QByteArray("<nothing>");
  }
  // Declared before clipboard_, which is constructed with it, and therefore destroyed after it.
  ManualScheduler scheduler_;
  SecureClipboard clipboard_{QGuiApplication::clipboard(), scheduler_};
};

TEST_F(SecureClipboardOnX, OffersTheTextWithTheSecretHintAndClearsItAfterNinetySeconds) {
  clipboard_.copy("s3cret");
  // TARGETS is the X request for the list of formats the owner offers.
  const QByteArray targets = xclip({"-o", "-t", "TARGETS"}).out;
  EXPECT_TRUE(targets.contains("text/plain")) << targets.toStdString();
  EXPECT_TRUE(targets.contains("x-kde-passwordManagerHint")) << targets.toStdString();
  EXPECT_EQ(pasted(), "s3cret");
  EXPECT_EQ(pasted("x-kde-passwordManagerHint"), "secret");
  scheduler_.advance(89s);
  EXPECT_EQ(pasted(), "s3cret");
  // 89 + 1 reaches the 90 seconds exactly; one second earlier the text was still there.
  scheduler_.advance(1s);
  EXPECT_EQ(pasted(), "<nothing>");
  EXPECT_EQ(pasted("x-kde-passwordManagerHint"), "<nothing>");
}

TEST_F(SecureClipboardOnX, LeavesAloneWhatAnotherProgramCopiedSince) {
  clipboard_.copy("s3cret");
  bool changed = false;
  QObject watching;  // the connection ends with the test
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &watching,
                   [&] { changed = true; });
  // xclip keeps the selection until it has served one paste.
  QProcess other;
  other.start("xclip", {"-selection", "clipboard", "-loops", "1"});
  other.write("theirs");
  other.closeWriteChannel();
  // Qt must have noticed the new owner before the time moves on, or the deadline could still find
  // the clipboard marked as ours.
  while (!changed)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  scheduler_.advance(90s);
  EXPECT_EQ(pasted(), "theirs");
  // The paste above is the one xclip was waiting to serve. Waiting for its exit before that paste
  // would never end.
  other.waitForFinished(-1);
}

// The second copy is made at 30 seconds and is due at 120. At 90, the first copy's deadline, it
// must survive; it is still there at 119 and gone at 120.
TEST_F(SecureClipboardOnX, TwoCopiesThirtySecondsApartClearAtTheSecondsDeadline) {
  clipboard_.copy("first");
  scheduler_.advance(30s);
  clipboard_.copy("second");
  scheduler_.advance(60s);
  EXPECT_EQ(pasted(), "second");
  scheduler_.advance(29s);
  EXPECT_EQ(pasted(), "second");
  scheduler_.advance(1s);
  EXPECT_EQ(pasted(), "<nothing>");
}

// An empty text still gets an entry with the hint. xclip couldn't show this, as the fixture treats
// an empty paste as nothing.
TEST(SecureClipboard, TheEmptyTextIsCopiedAndClearedAlike) {
  ManualScheduler scheduler;
  SecureClipboard clipboard(QGuiApplication::clipboard(), scheduler);
  clipboard.copy("");
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(mime);
  EXPECT_TRUE(mime->hasText());
  EXPECT_EQ(mime->data(SecureClipboard::hintType), "secret");
  scheduler.advance(90s);
  // Fetched again because the earlier pointer may be invalid once the clipboard has changed.
  // Afterwards either no data or data without formats counts as cleared.
  mime = QGuiApplication::clipboard()->mimeData();
  EXPECT_TRUE(!mime || mime->formats().isEmpty());
}

TEST(SecureClipboard, AWithdrawnCopyIsClearedOnlyWhileItIsStillOurs) {
  ManualScheduler scheduler;
  SecureClipboard clipboard(QGuiApplication::clipboard(), scheduler);
  auto* system = QGuiApplication::clipboard();
  clipboard.copy("nimbrale://setup/v1?a");
  clipboard.clearIfStill("nimbrale://setup/v1?b");  // another text: stays
  EXPECT_EQ(system->text(), "nimbrale://setup/v1?a");
  clipboard.clearIfStill("nimbrale://setup/v1?a");
  EXPECT_TRUE(system->text().isEmpty());
  // The same text put there by someone else is theirs.
  system->setText("nimbrale://setup/v1?a");
  // The text matches, but the clipboard now holds what setText() put there, so comparing texts
  // alone isn't enough for clearIfStill().
  clipboard.clearIfStill("nimbrale://setup/v1?a");
  EXPECT_EQ(system->text(), "nimbrale://setup/v1?a");
  // Leaves nothing on the clipboard, which outlives this test.
  system->clear();
}

}  // namespace
}  // namespace nb_kit_platform
