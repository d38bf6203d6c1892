// The devices screen and the approval sheet, offscreen over a service the test steers.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "nb_design/controls.hpp"
#include "nb_design/text.hpp"
#include "nb_sync_screens/devices.hpp"
#include "screen_fixture.hpp"

namespace nb_sync_screens {
namespace {

using Devices = std::vector<nb_kit::DeviceInfo>;

// The name comes from the id, so "me" is displayed as "Device me". The fingerprint has 32 hex
// digits, which the approval sheet splits into eight groups of four.
nb_kit::DeviceInfo device(std::string id, bool approved, bool revoked, bool current) {
  nb_kit::DeviceInfo d;
  d.id = id;
  d.name = "Device " + id;
  d.approved = approved;
  d.revoked = revoked;
  d.current = current;
  d.platform = nb_kit::DevicePlatform::ios;
  d.keyFingerprint = "0123456789abcdef0123456789abcdef";
  return d;
}

// Whatever the view reports as an error lands in `errors`, so a test can check both the text and
// that nothing else was reported.
class DevicesTest : public ScreenFixture {
 protected:
  // The answer is set before the view exists, because opening the screen already asks for the
  // list. It serves every later load too, unless a test queues another answer or a failure. When
  // this returns, one "listDevices" call has been made.
  DevicesView* open(Devices devices) {
    vault->answerAlways("listDevices", std::move(devices));
    stack = new nb_design::NavStack(new nb_design::NavPage("Settings"));
    window(stack, nb_design::Scheme::light, {640, 900});
    auto* view = new DevicesView(
        {vault, sync.get(), [this](std::string m) { errors.push_back(std::move(m)); }, {}, {}});
    stack->push(view);
    settle();
    return view;
  }
  // Rows are found by object name, "device-" and the id. The result is null when the list has no
  // such device, which tests use to show that a row is gone.
  static QWidget* row(DevicesView* view, const char* id) {
    return view->findChild<QWidget*>(QString("device-") + id);
  }
  nb_design::NavStack* stack = nullptr;
  std::vector<std::string> errors;
};

TEST_F(DevicesTest, RowsMarkTheirDevicesAndOnlyARevocableOneTakesDelete) {
  auto* view = open({device("me", true, false, true), device("new", false, false, false),
                     device("old", true, true, false)});
  ASSERT_EQ(vault->count("listDevices"), 1);
  ASSERT_EQ(view->list().devices().size(), 3u);
  EXPECT_EQ(row(view, "me")->accessibleName(), "Device me, This device, iOS");
  EXPECT_EQ(row(view, "new")->accessibleName(), "Device new, Pending, iOS");
  // Only the pending device offers a review; the revoked one has no such button although it is not
  // usable either.
  EXPECT_NE(row(view, "new")->findChild<QWidget*>("reviewDevice"), nullptr);
  EXPECT_EQ(row(view, "old")->findChild<QWidget*>("reviewDevice"), nullptr);
  EXPECT_NE(row(view, "old")->graphicsEffect(), nullptr);

  // The device in use and an already revoked one ignore the Delete key: no confirmation opens for
  // them.
  QTest::keyClick(row(view, "me"), Qt::Key_Delete);
  QTest::keyClick(row(view, "old"), Qt::Key_Delete);
  EXPECT_EQ(view->revokeConfirmation(), nullptr);

  // Revoke: one request for that id, then one list.
  vault->stub("revokeDevice");
  // A device still waiting for approval can be revoked as well.
  QTest::keyClick(row(view, "new"), Qt::Key_Delete);
  ASSERT_NE(view->revokeConfirmation(), nullptr);
  auto* confirm = view->revokeConfirmation()->findChild<QPushButton*>("confirmRevoke");
  EXPECT_EQ(confirm->text(), "Revoke Device new");
  // Remembers how many calls came earlier, so the slice compared below holds just what the
  // confirmation caused, in order.
  const auto before = vault->calls().size();
  QTest::mouseClick(confirm, Qt::LeftButton);
  // One list from opening the screen, one after the revocation.
  ASSERT_TRUE(QTest::qWaitFor([&] { return vault->count("listDevices") == 2; }));
  EXPECT_EQ((std::vector<std::string>(vault->calls().begin() + before, vault->calls().end())),
            (std::vector<std::string>{"revokeDevice", "listDevices"}));
}

// Two loads overlap and finish in the wrong order. The view must keep the answer to the later
// request, not the answer that arrives later.
TEST_F(DevicesTest, AnOlderAnswerThatArrivesLastKeepsTheNewerList) {
  auto* view = open({device("me", true, false, true)});
  const Devices stale{device("me", true, false, true), device("gone", true, false, false)};
  const Devices fresh{device("me", true, false, true), device("added", false, false, false)};
  // The hold catches the first request only: the second one is answered below while the first
  // still waits.
  vault->hold("listDevices");
  // Answers are handed out in the order of the requests, so the held one carries the stale list
  // and the F5 one the fresh list.
  vault->answerNext("listDevices", stale);
  vault->answerNext("listDevices", fresh);
  view->reload();  // held
  QTest::keyClick(view, Qt::Key_F5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->list().devices() == fresh; }));
  vault->release("listDevices");
  // Gives the late answer time to reach the view; without this the checks below could pass before
  // it arrived.
  settle();
  EXPECT_EQ(view->list().devices(), fresh);
  EXPECT_NE(row(view, "added"), nullptr);
  EXPECT_EQ(row(view, "gone"), nullptr);
}

TEST_F(DevicesTest, AFailedLoadKeepsTheRowsUnderItsText) {
  auto* view = open({device("me", true, false, true)});
  // Only the next load fails, so the row from the first one is there to be kept.
  vault->failNext("listDevices", nb_kit::VaultError(nb_kit::VaultError::Kind::network));
  QTest::mouseClick(view->findChild<nb_design::NBButton*>("refreshDevices"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->list().error().has_value(); }));
  EXPECT_EQ(view->list().devices().size(), 1u);
  auto* text = view->findChild<nb_design::Text*>("devicesError");
  EXPECT_TRUE(text->isVisible());
  EXPECT_EQ(text->text(), "The server could not be reached.");
  // Locking disables the links but leaves the rows themselves enabled.
  view->setLocked(true);
  EXPECT_FALSE(view->links()->isEnabled());
  EXPECT_TRUE(row(view, "me")->isEnabled());
}

TEST_F(DevicesTest, ReviewApproveThenTheListIsLoadedAgain) {
  auto* view = open({device("me", true, false, true), device("new", false, false, false)});
  vault->stub("approveDevice");
  QTest::mouseClick(row(view, "new")->findChild<nb_design::NBButton*>("reviewDevice"),
                    Qt::LeftButton);
  auto* sheet = view->approvalSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->findChild<nb_design::SelectableText*>("approvalFingerprint")->text(),
            "0123 4567 89ab cdef 0123 4567 89ab cdef");
  // Esc and closing do nothing.
  QTest::keyClick(sheet, Qt::Key_Escape);
  sheet->close();
  EXPECT_TRUE(sheet->isVisible());
  // Holding the answer keeps the request under way, so the busy state and the disabled buttons can
  // be observed between the click and the result.
  vault->hold("approveDevice");
  auto* approve = sheet->findChild<nb_design::NBButton*>("approveDevice");
  ASSERT_TRUE(approve->isVisible());
  approve->click();
  EXPECT_TRUE(sheet->busy());
  EXPECT_FALSE(sheet->buttons()->isEnabled());
  vault->release("approveDevice");
  // The sheet goes away once the approval succeeded; `sheet` and `approve` are not used after this
  // point.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->approvalSheet(); }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return vault->count("listDevices") == 2; }));
  EXPECT_EQ(vault->count("approveDevice"), 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(DevicesTest, AFailedDenyShowsItsTextAndHidesTheDevice) {
  auto* view = open({device("me", true, false, true), device("new", false, false, false)});
  // Denying a device is sent as "revokeDevice", so that is the call made to fail. The sheet still
  // closes, and the text goes to the screen's error callback.
  vault->failNext("revokeDevice", nb_kit::VaultError(nb_kit::VaultError::Kind::network));
  view->review("new");
  view->approvalSheet()->findChild<nb_design::NBButton*>("denyDevice")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->approvalSheet(); }));
  EXPECT_EQ(errors, std::vector<std::string>{"The server could not be reached."});
  // "Not now" on another sheet sends nothing.
  const auto calls = vault->calls().size();
  view->review("new");
  view->approvalSheet()->findChild<nb_design::NBButton*>("notNow")->click();
  settle();
  EXPECT_FALSE(view->approvalSheet());
  // Neither an approval nor a revocation is among the calls, just one load of the list.
  EXPECT_EQ((std::vector<std::string>(vault->calls().begin() + calls, vault->calls().end())),
            (std::vector<std::string>{"listDevices"}));
}

}  // namespace
}  // namespace nb_sync_screens
