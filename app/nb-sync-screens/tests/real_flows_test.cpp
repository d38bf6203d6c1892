// The sync, devices and import/export screens over the real application model on the real core:
// vaults in SQLite files, accounts on the loopback test sync server (which checks every signed
// request), and export's authentication asked of a stand-in polkit on a private D-Bus.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "nb_app/app_model.hpp"
#include "nb_app_test/design_fixture.hpp"
#include "nb_app_test/scripted_model.hpp"
#include "nb_design/controls.hpp"
#include "nb_ffi/exported.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_platform/key_stores.hpp"
#include "nb_sync_screens/app_screens.hpp"
#include "nb_test/polkit_authority.hpp"
#include "nb_test/private_bus.hpp"
#include "nb_test/temp_dir.hpp"
#include "nb_test/zip_builder.hpp"
#include "sync_server.hpp"

namespace nb_sync_screens {
namespace {

namespace fs = std::filesystem;
using nb_app_test::until;
using nb_kit::SecretString;

// Drives real widgets with simulated clicks and keys and then checks three places for the result:
// the widgets, each computer's vault and the test server's own records. A Computer bundles one
// vault, one model and the seams its screens use, while the fixture owns the server, a scratch
// folder and the computers. Work behind a click ends later on the event loop, so a test polls with
// until() before it looks. Steps within a test build on each other, for example an approval needs
// a device that has already signed in and waits.
constexpr const char* kMaster = "correct horse battery staple";
constexpr const char* kPassphrase = "a long backup passphrase";

// Blocks the test on a coroutine without freezing the application: QCoro::waitFor spins a nested
// event loop, so timers, signals and network replies keep arriving until the task ends.
template <class T>
T run(nb_kit::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}
// A non-template overload wins over the template for Task<void>, so callers write run() whether or
// not the task has a result.
void run(nb_kit::Task<void> task) {
  QCoro::waitFor(std::move(task));
}

// One computer: its vault file under the core-backed service, its keys in memory, the model,
// and the seams of the screens over it.
class Computer {
 public:
  // Builds the parts in the order they depend on each other: vault, environment, model, then the
  // screens' context. It returns after the model reports that it has started, so callers can use
  // it at once. The scheduler is borrowed by pointer and must outlive this object.
  Computer(const std::string& name, const std::string& deviceID,
           nb_kit_platform::Scheduler& scheduler, nb_kit_platform::WallClock clock)
      : name_(name), deviceKey_(std::make_shared<nb_kit_platform::EphemeralDeviceKey>(deviceID)) {
    auto opened = nb_ffi::exported::open((dir_ / "vault.sqlite").string());
    EXPECT_TRUE(opened && *opened);
    vault_ = std::make_shared<nb_kit_core::CoreVaultService>(
        std::move(**opened), std::make_shared<nb_kit::InMemoryLocalKeyStore>(), false);
    nb_app::AppModel::Environment e;
    e.scheduler = &scheduler;
    e.clock = std::move(clock);
    // Each computer gets settings stores of its own, so two computers in one test process cannot
    // see each other's state.
    e.sharedDefaults = std::make_shared<nb_kit::MemoryDefaults>();
    // Hands out the one key made from the test's device ID, which fixes the identity the server
    // sees. The lambda holds this, so the model must not outlive the Computer; the destructor
    // resets it first.
    e.loadDeviceKey =
        [this]() -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
      return deviceKey_;
    };
    e.deviceName = [name] { return name; };
    // Nobody has opened a connection under this name, so both buses are disconnected ones and the
    // model does not reach the real system or session bus of the machine that runs the tests.
    e.systemBus = QDBusConnection(QString("no bus"));
    e.sessionBus = QDBusConnection(QString("no bus"));
    model_ = std::make_unique<nb_app::AppModel>(
        vault_, secretKeys_, recheck_, std::make_shared<nb_kit::MemoryDefaults>(), std::move(e));
    EXPECT_TRUE(until([&] { return model_->started(); }));
    // The screens' context has a scripted model beside the real one. Its fingerprint is computed
    // from the same device key, so both describe the same device.
    screenModel_.fingerprint = nb_kit::fingerprint(*deviceKey_);
    screens.screenContext.model = &screenModel_;
    screens.screenContext.hostName = name;
  }
  // Ends in three steps: wait for a running sync, drop the model, then wait until vault_ is the
  // last owner of the vault. A task that still holds a copy keeps use_count() above 1, and that
  // shows up here as a failure. Waiting needs a live event loop and scheduler, so the fixture must
  // still be whole.
  ~Computer() {
    EXPECT_TRUE(until([&] { return !model_->sync().isSyncing(); }));
    model_.reset();
    // The tasks the model left running end before the vault does.
    EXPECT_TRUE(until([&] { return vault_.use_count() == 1; })) << "a task never ended";
  }

  nb_app::AppModel& model() { return *model_; }
  nb_kit::VaultService& vault() { return *vault_; }
  const std::string& name() const { return name_; }
  const std::string id() const { return deviceKey_->deviceID(); }
  // The key must already be in the store when this is called, which is so once the computer has
  // its account.
  std::string secretKey() const { return std::string(secretKeys_->load()->view()); }
  // The items of the vault, whole, by title.
  std::vector<nb_kit::ItemDetail> items() {
    std::vector<nb_kit::ItemDetail> all;
    auto list = run(vault_->listItems());
    EXPECT_TRUE(list);
    for (const auto& summary : list.value_or(std::vector<nb_kit::ItemSummary>{})) {
      auto item = run(vault_->item(summary.id));
      EXPECT_TRUE(item);
      if (item) all.push_back(std::move(*item));
    }
    // Sorting gives two vaults the same order, so their lists can be compared with == or index by
    // index. The sort is not stable, so that holds while titles are unique.
    std::ranges::sort(all, {}, &nb_kit::ItemDetail::title);
    return all;
  }
  // Reads the model's list, not the vault as items() does. Polling it therefore also shows that
  // the model has taken in what a sync or an import changed.
  bool hasItem(const std::string& title) {
    return std::ranges::any_of(model_->items(), [&](const auto& i) { return i.title == title; });
  }

  Screens screens;

 private:
  const std::string name_;
  nb_test::TempDir dir_;
  std::shared_ptr<nb_kit::DeviceKey> deviceKey_;
  std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeys_ =
      std::make_shared<nb_kit_platform::InMemorySecretKeyStore>();
  nb_kit::PasswordRecheck recheck_{std::make_shared<nb_kit::MemoryDefaults>()};
  std::shared_ptr<nb_kit_core::CoreVaultService> vault_;
  std::unique_ptr<nb_app::AppModel> model_;
  nb_screens_test::ScriptedModel screenModel_;
};

// True while the import flow stands in the given phase. The flow moves on asynchronously, so tests
// poll this with until().
template <class Phase>
bool in(ImportView* view) {
  return std::holds_alternative<Phase>(view->flow()->phase());
}

// Takes the place of the file dialog and answers with the same path each time. The shown counter
// lets a test prove that the dialog was not reached.
class FixedSaveDialog final : public SaveDialog {
 public:
  explicit FixedSaveDialog(fs::path answer) : answer_(std::move(answer)) {}
  Task<std::optional<fs::path>> choose(QWidget*, QString) override {
    ++shown;
    // Copied and not moved out of the member, so a second call gets the same answer.
    std::optional<fs::path> answer = answer_;
    co_return answer;
  }
  int shown = 0;

 private:
  fs::path answer_;
};

// Picks the given file at once. The result type also has room for a cancelled choice and an error,
// but this one yields neither.
class FixedChooser final : public ImportFileChooser {
 public:
  explicit FixedChooser(fs::path path) : path_(std::move(path)) {}
  Task<std::expected<std::optional<fs::path>, std::string>> choose(QWidget*) override {
    std::optional<fs::path> path = path_;
    co_return path;
  }

 private:
  fs::path path_;
};

class RealFlowsTest : public nb_app_test::DesignFixture {
 protected:
  // Windows go first because their views refer to the models, then the computers, whose
  // destructors still need the scheduler and clock of the base fixture. Without this body,
  // computers_ would be destroyed as a member before the base class could close anything.
  ~RealFlowsTest() override {
    destroyWindows();
    computers_.clear();
  }
  Computer& computer(const std::string& name, const std::string& deviceID) {
    // The computers share the fixture's scheduler and its clock; the lambda reads now at each
    // call, so a change to it reaches both.
    return *computers_.emplace_back(
        std::make_unique<Computer>(name, deviceID, scheduler, [this] { return now; }));
  }
  // A computer with a local account.
  Computer& withAccount(const std::string& name, const std::string& deviceID) {
    auto& c = computer(name, deviceID);
    EXPECT_TRUE(run(c.model().createAccount(SecretString(kMaster))))
        << c.model().errorMessage().value_or("");
    run(c.model().loadState());  // what the Emergency Kit's "Continue" does
    EXPECT_FALSE(c.model().isLocked());
    return c;
  }
  // The computer's Sync section in a window of its own, on a navigation stack.
  SyncSettingsSection* sectionOf(Computer& c, nb_design::NavStack** stack) {
    auto* root = new nb_design::NavPage("Settings");
    auto* layout = new QVBoxLayout(root);
    auto* s = new nb_design::NavStack(root);
    // The section opens its pages through this callback, so they land on the stack handed back to
    // the test. There top() is the page just opened, and a depth() of 1 means that it has closed
    // again and Settings is showing.
    auto* section = new SyncSettingsSection(c.model(), c.screens,
                                            [s](nb_design::NavPage* page) { s->push(page); });
    layout->addWidget(section);
    layout->addStretch();
    window(s, nb_design::Scheme::light, {700, 1000});
    settle();
    *stack = s;
    return section;
  }
  // Waits for the button: a row's buttons show once the list has laid the row out, which can
  // come a turn after the list's data.
  static QAbstractButton* button(QWidget* in, const char* name) {
    QAbstractButton* b = nullptr;
    const bool shown = until([&] {
      b = in->findChild<QAbstractButton*>(name);
      // Existing is not enough: a click on a hidden or disabled button would do nothing, and the
      // test would fail much later with a less helpful message.
      return b && b->isVisible() && b->isEnabled();
    });
    EXPECT_TRUE(shown) << name;
    // After a timeout the failure is already recorded, and the result is null if no such button
    // was found, or else the button as it last was.
    return b;
  }
  static void click(QWidget* in, const char* name) {
    if (auto* b = button(in, name)) QTest::mouseClick(b, Qt::LeftButton);
  }
  // The computer syncs from its section's "Sync now", to the end of that run.
  void syncNow(Computer& c, SyncSettingsSection* section) {
    auto& sync = c.model().sync();
    // A run already under way has to end first, or its closing signal would be counted as part of
    // the run started below.
    ASSERT_TRUE(until([&] { return !sync.isSyncing(); }));
    SCOPED_TRACE(c.name() + " syncs");
    QSignalSpy runs(&sync, &nb_kit_flows::SyncController::isSyncingChanged);
    click(section, "syncNow");
    // One run emits the signal twice, at its start and at its end. Waiting for !isSyncing() alone
    // could pass before the click had started anything. A failed ASSERT leaves this helper, not
    // the calling test.
    ASSERT_TRUE(until([&] { return runs.count() >= 2 && !sync.isSyncing(); }));
    EXPECT_EQ(sync.lastError(), std::nullopt) << *sync.lastError();
  }
  // Derives the fields from the title, so items differ in a predictable way: "mail" gets the
  // password "p4ss-mail". The title is moved into the item first, which is why the later lines
  // read item.title.
  static nb_kit::ItemDetail login(std::string title) {
    nb_kit::ItemDetail item;
    item.title = std::move(title);
    item.username = "me@example.org";
    item.password = SecretString("p4ss-" + item.title);
    item.urls = {"https://" + item.title + ".example"};
    return item;
  }
  // Every request the server refused for its signature, as "target: reason".
  std::vector<std::string> refusedSignatures() const {
    std::vector<std::string> refused;
    for (const auto& r : server.requests()) {
      // An empty rejection means that the server accepted the signature, so a clean run gives an
      // empty list.
      if (!r.rejection.empty()) refused.push_back(r.target + ": " + r.rejection);
    }
    return refused;
  }

  nb_test::SyncServer server;
  QTemporaryDir files;
  // Held by pointer so that the references computer() returns stay valid when the vector grows for
  // a second computer.
  std::vector<std::unique_ptr<Computer>> computers_;
};

// Fixed IDs let the tests spell out what contains them, such as a row's object name ("device-" and
// the ID) and the path of the revoke request. They must be valid UUIDs, because the tests also
// parse them to look devices up on the server.
const std::string kDeskID = "3b1f0c6e-2a4d-4c8b-9e7f-1a2b3c4d5e6f";
const std::string kLaptopID = "8d2e4f6a-1b3c-4d5e-8f9a-0b1c2d3e4f5a";

// One long scenario, since each stage needs what the one before left behind: an account on the
// server, a pending device, an approved one, then two vaults in step. Results are checked on the
// screen and in the server's record of the device.
TEST_F(RealFlowsTest, RegisterApproveASecondComputerSyncBothWaysThenRevokeIt) {
  auto& desk = withAccount("desk", kDeskID);
  ASSERT_TRUE(run(desk.model().saveServer(server.base_url(), {})))
      << desk.model().errorMessage().value_or("");
  nb_design::NavStack* deskStack = nullptr;
  auto* deskSection = sectionOf(desk, &deskStack);

  // The server takes its first account: this vault registers from the section.
  ASSERT_TRUE(
      until([&] { return deskSection->look().group == SyncSectionLook::Group::registerOnly; }));
  click(deskSection, "registerServer");
  settle();
  // The cast gives null if another kind of page is on top, so the next line also proves that the
  // button opened the right one.
  auto* registering = dynamic_cast<RegisterServerView*>(deskStack->top());
  ASSERT_NE(registering, nullptr);
  QTest::keyClicks(registering->emailField(), "me@example.org");
  QTest::keyClicks(registering->tokenField(), QString::fromStdString(server.setup_token()));
  QTest::keyClicks(registering->passwordField(), kMaster);
  QTest::mouseClick(registering->button(), Qt::LeftButton);
  ASSERT_TRUE(until([&] { return deskStack->depth() == 1; }))
      << desk.model().errorMessage().value_or("");
  ASSERT_TRUE(desk.model().sync().isLoggedIn());
  ASSERT_TRUE(until([&] { return deskSection->look().group == SyncSectionLook::Group::signedIn; }));
  ASSERT_TRUE(run(desk.model().save(login("mail"))));
  // Puts the item on the server before the laptop exists there, so that the laptop later has
  // something to fetch.
  syncNow(desk, deskSection);

  // A second computer signs in by hand and waits for approval.
  auto& laptop = computer("laptop", kLaptopID);
  // This computer was made without a local account, so it must join the desk's: same email and
  // master password, plus the Secret Key read from the desk's store.
  auto* signIn = new NewDeviceSignInView(laptop.model(), laptop.screens);
  window(new nb_design::NavStack(signIn), nb_design::Scheme::light, {700, 900});
  signIn->fields()->setURL(QString::fromStdString(server.base_url()));
  QTest::keyClicks(signIn->emailField(), "me@example.org");
  QTest::keyClicks(signIn->passwordField(), kMaster);
  QTest::keyClicks(signIn->secretKeyField(), QString::fromStdString(desk.secretKey()));
  QTest::mouseClick(signIn->button(), Qt::LeftButton);
  ASSERT_TRUE(until([&] { return signIn->pending(); }))
      << laptop.model().errorMessage().value_or("");
  EXPECT_EQ(signIn->button()->text(), "I approved it. Continue");

  // The desk approves it from its devices list.
  click(deskSection, "devices");
  settle();
  auto* devices = dynamic_cast<DevicesView*>(deskStack->top());
  ASSERT_NE(devices, nullptr);
  ASSERT_TRUE(until([&] { return devices->list().devices().size() == 2; }));
  auto* pendingRow = devices->findChild<QWidget*>(QString::fromStdString("device-" + kLaptopID));
  ASSERT_NE(pendingRow, nullptr);
  EXPECT_EQ(pendingRow->accessibleName(), "laptop, Pending, Linux");
  EXPECT_EQ(
      devices->findChild<QWidget*>(QString::fromStdString("device-" + kDeskID))->accessibleName(),
      "desk, This device, Linux");
  QTest::mouseClick(button(pendingRow, "reviewDevice"), Qt::LeftButton);
  ASSERT_NE(devices->approvalSheet(), nullptr);
  // A QPointer turns null when the sheet is deleted. The wait below uses that as the sign that the
  // approval went through and the sheet closed.
  QPointer<DeviceApprovalSheet> sheet = devices->approvalSheet();
  click(sheet, "approveDevice");
  ASSERT_TRUE(until([&] { return !sheet; })) << desk.model().errorMessage().value_or("");
  ASSERT_TRUE(until([&] {
    const auto& list = devices->list().devices();
    return std::ranges::all_of(list, [](const auto& d) { return d.approved; });
  }));
  ASSERT_TRUE(server.device(nb_base::Uuid::parse(kLaptopID).value())->approved);

  // The same button now reads "Continue". The laptop does not sign in until it asks again, even
  // though the server has already approved it.
  QTest::mouseClick(signIn->button(), Qt::LeftButton);
  ASSERT_TRUE(until([&] { return laptop.model().sync().isLoggedIn(); }))
      << laptop.model().errorMessage().value_or("");

  // Both ways: the desk's item reaches the laptop, the laptop's the desk.
  nb_design::NavStack* laptopStack = nullptr;
  auto* laptopSection = sectionOf(laptop, &laptopStack);
  ASSERT_TRUE(
      until([&] { return laptopSection->look().group == SyncSectionLook::Group::signedIn; }));
  syncNow(laptop, laptopSection);
  ASSERT_TRUE(until([&] { return laptop.hasItem("mail"); }));
  ASSERT_TRUE(run(laptop.model().save(login("bank"))));
  syncNow(laptop, laptopSection);
  // Leaves the devices page, because the "Sync now" button belongs to the page beneath it and the
  // click waits for a visible button.
  deskStack->pop();
  syncNow(desk, deskSection);
  ASSERT_TRUE(until([&] { return desk.hasItem("bank"); }));
  // Synced items match whole, IDs and modification times included, unlike imported ones, where the
  // backup test has to level those two first.
  EXPECT_EQ(desk.items(), laptop.items());

  // The desk revokes the laptop: Delete on its row, then the confirmation.
  click(deskSection, "devices");
  settle();
  // The earlier devices page was popped, so the pointer is taken afresh from the page that this
  // click opened.
  devices = dynamic_cast<DevicesView*>(deskStack->top());
  ASSERT_NE(devices, nullptr);
  ASSERT_TRUE(until([&] { return devices->list().devices().size() == 2; }));
  auto* laptopRow = devices->findChild<QWidget*>(QString::fromStdString("device-" + kLaptopID));
  ASSERT_NE(laptopRow, nullptr);
  EXPECT_EQ(laptopRow->accessibleName(), "laptop, Linux");
  laptopRow->setFocus();
  // Checked before the log is cleared, as the refusals up to here would be lost with it. From the
  // clearing on, the log covers the revocation and what follows, where refusals are expected.
  EXPECT_EQ(refusedSignatures(), std::vector<std::string>{});
  server.clear_requests();
  QTest::keyClick(laptopRow, Qt::Key_Delete);
  ASSERT_NE(devices->revokeConfirmation(), nullptr);
  QTest::mouseClick(devices->revokeConfirmation()->findChild<QPushButton*>("confirmRevoke"),
                    Qt::LeftButton);
  ASSERT_TRUE(until([&] {
    const auto& list = devices->list().devices();
    return std::ranges::any_of(list, [](const auto& d) { return d.revoked; });
  })) << desk.model().errorMessage().value_or("");
  EXPECT_TRUE(server.device(nb_base::Uuid::parse(kLaptopID).value())->revoked);
  // One revoke (the lists that syncs load come between, in any order).
  std::vector<std::string> revokes;
  for (const auto& r : server.requests_to("/v1/devices/")) {
    if (r.method == "DELETE") revokes.push_back(r.target);
  }
  // Comparing the whole list catches a second DELETE as well as a wrong device.
  EXPECT_EQ(revokes, std::vector<std::string>{"/v1/devices/" + kLaptopID});
  EXPECT_EQ(
      devices->findChild<QWidget*>(QString::fromStdString("device-" + kLaptopID))->accessibleName(),
      "laptop, Revoked, Linux");

  // The laptop hears of it at its next sync and says so where it offers to sign in.
  ASSERT_TRUE(until([&] { return !laptop.model().sync().isSyncing(); }));
  // The laptop may have learned of the revocation from a sync of its own, and then it already
  // offers to sign in and has no sync to start. The syncNow() helper does not fit here, since it
  // expects a run without an error.
  if (laptopSection->look().group == SyncSectionLook::Group::signedIn) {
    click(laptopSection, "syncNow");
  }
  ASSERT_TRUE(until([&] { return laptopSection->look().group == SyncSectionLook::Group::signIn; }));
  EXPECT_TRUE(laptopSection->look().deviceRemoved);
  EXPECT_TRUE(laptopSection->findChild<QWidget*>("deviceRemoved")->isVisible());
  EXPECT_TRUE(laptop.hasItem("mail"));  // the vault stays on the computer
  // Refusals are allowed after the revocation, but each must give it as the reason; any other
  // would point to a signing problem.
  for (const auto& refused : refusedSignatures())
    EXPECT_NE(refused.find("revoked"), std::string::npos) << refused;
  EXPECT_FALSE(desk.model().errorMessage()) << *desk.model().errorMessage();
}

// The first account is registered straight through the model, because it is just the setting: a
// server that already has an account offers the invitation row in place of plain registration.
TEST_F(RealFlowsTest, ASecondAccountRegistersFromTheInviteRowOfAServerWithAccounts) {
  auto& first = withAccount("first", kDeskID);
  ASSERT_TRUE(run(first.model().saveServer(server.base_url(), {})));
  ASSERT_TRUE(run(
      first.model().registerAccount(SecretString(server.setup_token()), "", SecretString(kMaster))))
      << first.model().errorMessage().value_or("");

  // Another person's computer on the same server: it takes accounts by invitation.
  auto& second = withAccount("second", kLaptopID);
  ASSERT_TRUE(run(second.model().saveServer(server.base_url(), {})));
  nb_design::NavStack* stack = nullptr;
  auto* section = sectionOf(second, &stack);
  ASSERT_TRUE(until([&] { return section->look().inviteRow; }));
  EXPECT_EQ(section->look().group, SyncSectionLook::Group::signIn);
  // findChild also finds hidden widgets, so this shows that the button is there but not on show.
  EXPECT_FALSE(section->findChild<QWidget*>("registerServer")->isVisible());
  click(section, "registerInvite");
  settle();
  auto* registering = dynamic_cast<RegisterServerView*>(stack->top());
  ASSERT_NE(registering, nullptr);
  QTest::keyClicks(registering->emailField(), "second@example.org");
  QTest::keyClicks(registering->tokenField(), QString::fromStdString(server.setup_token()));
  QTest::keyClicks(registering->passwordField(), kMaster);
  ASSERT_TRUE(registering->button()->isEnabled());
  QTest::mouseClick(registering->button(), Qt::LeftButton);
  ASSERT_TRUE(until([&] { return stack->depth() == 1; }))
      << second.model().errorMessage().value_or("");
  EXPECT_TRUE(second.model().sync().isLoggedIn());
  EXPECT_TRUE(until([&] { return section->look().group == SyncSectionLook::Group::signedIn; }));
  EXPECT_EQ(refusedSignatures(), std::vector<std::string>{});
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no error.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(RealFlowsTest, OtherAppsFilesImportThroughTheScreenIntoARealVault) {
  auto& desk = withAccount("desk", kDeskID);
  const fs::path data = NB_IMPORT_DATA_DIR;
  // A 1PUX archive around the fixture's document, with an attachment the vault cannot keep.
  const fs::path onepux = fs::path(files.path().toStdString()) / "export.1pux";
  {
    const auto zip = nb_test::zip::Builder()
                         .add("export.attributes", R"({"version":3})")
                         .add("export.data", fileText(data / "onepux" / "export.data.json"))
                         .add("files/a.pdf", "%PDF-1.4")
                         .build();
    // The stream is a temporary, closed at the end of this statement, so the archive is complete
    // on disk before the import reads it.
    std::ofstream(onepux, std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
  }
  const struct {
    fs::path file;
    const char* label;
    const char* done;
    std::vector<std::string> titles;
  } cases[] = {
      {data / "csv" / "bitwarden.csv", "Import 2 Items", "2 items imported", {"Forum", "Shop"}},
      // Eight items, the second "Untitled" one the first's duplicate (skipped by default).
      {onepux, "Import 7 Items", "7 items imported", {"GitHub", "Wi-Fi", "Visa", "Passport scan"}},
  };
  using Flow = nb_kit_flows::ImportFlow;
  auto* stack = new nb_design::NavStack(new nb_design::NavPage("Settings"));
  window(stack, nb_design::Scheme::light, {640, 900});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    // Set before the view's context is made from the screens, so each round opens its own file.
    desk.screens.importChooser = std::make_shared<FixedChooser>(c.file);
    auto* importing = new ImportView(importContext(desk.model(), desk.screens));
    stack->push(importing);
    settle();
    QTest::mouseClick(importing->form()->findChild<nb_design::NBButton*>("chooseImportFile"),
                      Qt::LeftButton);
    ASSERT_TRUE(until([&] { return in<Flow::Preview>(importing); }))
        << importing->flow()->phase().index();
    // Lets the form show the new phase before its button is looked up.
    settle();
    auto* commit = importing->form()->findChild<nb_design::NBButton*>("commitImport");
    ASSERT_NE(commit, nullptr);
    EXPECT_EQ(commit->text().toStdString(), c.label);
    QTest::mouseClick(commit, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return in<Flow::Finished>(importing); }));
    settle();
    EXPECT_EQ(importing->form()->findChild<QWidget*>("importDone")->accessibleName().toStdString(),
              c.done);
    for (const auto& title : c.titles)
      EXPECT_TRUE(until([&] { return desk.hasItem(title); })) << title;
    stack->pop();
  }
  // Both files went into the same vault: 2 items from the first and 7 from the second, whose
  // eighth was skipped as a duplicate.
  EXPECT_EQ(desk.items().size(), 9u);
  EXPECT_FALSE(desk.model().errorMessage()) << *desk.model().errorMessage();
}

// The export screen over a computer's model, its backup waiting in a folder of the test.
class ExportFlowTest : public RealFlowsTest {
 protected:
  ExportView* exportView(Computer& c, std::shared_ptr<FixedSaveDialog> dialog) {
    c.screens.saveDialog = std::move(dialog);
    c.screens.authority = polkit;
    auto context = exportContext(c.model(), c.screens);
    // Makes the waiting backup's folder inside the test's scratch directory, so a test can see
    // whether a refused export left anything there.
    context.makeFolder = [this] { return ExportFolder::create(files.path().toStdString()); };
    auto* stack = new nb_design::NavStack(new nb_design::NavPage("Settings"));
    window(stack, nb_design::Scheme::light, {640, 800});
    auto* view = new ExportView(std::move(context));
    stack->push(view);
    settle();
    return view;
  }
  static void fill(ExportView* view) {
    // The fields keep their text after a refused export, and typed keys are added to what is
    // there, so a second fill would otherwise double the passphrase.
    view->passphraseField()->clear();
    view->confirmationField()->clear();
    QTest::keyClicks(view->passphraseField(), kPassphrase);
    QTest::keyClicks(view->confirmationField(), kPassphrase);
  }

  // Declaration order matters: the authority needs the bus's address, and polkit needs both the
  // bus and the connection name. Members are destroyed in reverse, so the bus goes last of these.
  nb_test::PrivateBus bus;
  nb_test::PolkitAuthority authority{bus.address(), {"org.nimbrale.authenticate"}};
  // A connection name of this test's own: QtDBus would hand an earlier test's connection again.
  const QString connection = QString("export-polkit-%1").arg(reinterpret_cast<quintptr>(this));
  std::shared_ptr<nb_kit_platform::PolkitAuthentication> polkit =
      std::make_shared<nb_kit_platform::PolkitAuthentication>(bus.connect(connection));
  // Runs before the members are destroyed, so the name is given up while the private bus is still
  // there.
  ~ExportFlowTest() override { QDBusConnection::disconnectFromBus(connection); }
};

// Refuses twice in different ways and then agrees, in one view, so it also shows that a refusal
// leaves the screen usable. The save dialog's counter and the scratch folder show how far each
// attempt got.
TEST_F(ExportFlowTest, ExportAsksPolkitAndOnlyItsYesWritesTheBackup) {
  auto& desk = withAccount("desk", kDeskID);
  ASSERT_TRUE(run(desk.model().save(login("mail"))));
  const fs::path copy = fs::path(files.path().toStdString()) / "copy.nbex";
  auto dialog = std::make_shared<FixedSaveDialog>(copy);
  auto* view = exportView(desk, dialog);

  using Answer = nb_test::PolkitAuthority::Answer;
  for (const auto answer : {Answer::no, Answer::dismissed}) {
    authority.answer(answer);
    // Counted before the click, so each round waits for one new question: 0 to 1, then 1 to 2. The
    // final yes makes the 3 expected at the end.
    const auto asked = authority.questions().size();
    fill(view);
    QTest::mouseClick(view->createButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return authority.questions().size() == asked + 1; }));
    settle();
    EXPECT_FALSE(view->exported());
    EXPECT_EQ(dialog->shown, 0);
    EXPECT_EQ(view->passphraseField()->text(), kPassphrase);  // kept for another try
    // A default-constructed iterator is the end, so equality means that the folder is empty, with
    // no partial backup left behind.
    EXPECT_EQ(fs::directory_iterator(files.path().toStdString()), fs::directory_iterator());
  }
  authority.answer(Answer::yes);
  // No fill() here: the passphrase kept from the last refusal has to be enough.
  QTest::mouseClick(view->createButton(), Qt::LeftButton);
  ASSERT_TRUE(until([&] { return dialog->shown == 1; }))
      << desk.model().errorMessage().value_or("");
  ASSERT_TRUE(view->exported());
  EXPECT_TRUE(fs::exists(copy));
  const auto questions = authority.questions();
  ASSERT_EQ(questions.size(), 3u);
  for (const auto& q : questions) {
    EXPECT_EQ(q.action, "org.nimbrale.authenticate");
    EXPECT_EQ(q.flags & 1, 1u);  // the authority may prompt
  }
  EXPECT_FALSE(desk.model().errorMessage());
}

// Sends three items through an export and an import between two separate accounts. One login has
// its optional fields set and a note has no login at all, so a field dropped on the way shows up
// in the comparison.
TEST_F(ExportFlowTest, ABackupImportedIntoASecondVaultBringsEveryItemWhole) {
  auto& desk = withAccount("desk", kDeskID);
  auto mail = login("mail");
  mail.totp = SecretString("otpauth://totp/mail?secret=JBFHX9CSUMMI2IFV");
  mail.notes = SecretString("recovery codes in the drawer\nsecond line");
  mail.tags = {"work", "mail"};
  mail.favorite = true;
  ASSERT_TRUE(run(desk.model().save(mail)));
  ASSERT_TRUE(run(desk.model().save(login("bank"))));
  nb_kit::ItemDetail note;
  note.kind = nb_kit::ItemKind::secureNote;
  note.title = "wifi";
  note.notes = SecretString("the password is on the router");
  ASSERT_TRUE(run(desk.model().save(note)));

  const fs::path copy = fs::path(files.path().toStdString()) / "backup.nbex";
  auto dialog = std::make_shared<FixedSaveDialog>(copy);
  auto* exporting = exportView(desk, dialog);
  fill(exporting);
  QTest::mouseClick(exporting->createButton(), Qt::LeftButton);
  // The dialog's answer comes before the copy is written, so the wait covers both.
  ASSERT_TRUE(until([&] { return dialog->shown == 1 && fs::exists(copy); }))
      << desk.model().errorMessage().value_or("");

  // A second computer's vault imports the saved copy from its import screen.
  auto& other = withAccount("other", kLaptopID);
  other.screens.importChooser = std::make_shared<FixedChooser>(copy);
  auto* stack = new nb_design::NavStack(new nb_design::NavPage("Settings"));
  window(stack, nb_design::Scheme::light, {640, 900});
  auto* importing = new ImportView(importContext(other.model(), other.screens));
  stack->push(importing);
  settle();
  using Flow = nb_kit_flows::ImportFlow;
  QTest::mouseClick(importing->form()->findChild<nb_design::NBButton*>("chooseImportFile"),
                    Qt::LeftButton);
  // An encrypted backup stops here for its passphrase, whereas the files of other apps go straight
  // to the preview.
  ASSERT_TRUE(until([&] { return in<Flow::NeedsPassphrase>(importing); }));
  settle();
  QTest::keyClicks(importing->passphraseField(), kPassphrase);
  QTest::keyClick(importing->passphraseField(), Qt::Key_Return);
  // Checked without waiting: the field must be emptied as soon as the passphrase is handed over.
  EXPECT_TRUE(importing->passphraseField()->text().isEmpty());
  ASSERT_TRUE(until([&] { return in<Flow::Preview>(importing); }));
  settle();
  auto* commit = importing->form()->findChild<nb_design::NBButton*>("commitImport");
  ASSERT_NE(commit, nullptr);
  EXPECT_EQ(commit->text(), "Import 3 Items");
  QTest::mouseClick(commit, Qt::LeftButton);
  ASSERT_TRUE(until([&] { return in<Flow::Finished>(importing); }));
  ASSERT_TRUE(until([&] { return other.hasItem("wifi"); }));

  // Whole: every field but the id and the time of the import.
  auto sent = desk.items();
  auto arrived = other.items();
  // Must hold before the loop, which indexes both lists with the same i. Both are sorted by title
  // (bank, mail, wifi), so equal indexes mean the same item.
  ASSERT_EQ(arrived.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // Copies over the two fields that an import sets anew, so that == then compares the rest.
    arrived[i].id = sent[i].id;
    arrived[i].modifiedAt = sent[i].modifiedAt;
    EXPECT_EQ(arrived[i], sent[i]) << sent[i].title;
  }
  EXPECT_FALSE(other.model().errorMessage()) << *other.model().errorMessage();
}

}  // namespace
}  // namespace nb_sync_screens
