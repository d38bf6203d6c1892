// The sync, devices and import/export screens in their states.
#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include "nb_design/controls.hpp"
#include "nb_design/form.hpp"
#include "nb_design/text.hpp"
#include "nb_kit_flows/sync_controller.hpp"
#include "nb_kit_memory/mock_sync_server.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_sync_screens/devices.hpp"
#include "nb_sync_screens/export.hpp"
#include "nb_sync_screens/import.hpp"
#include "nb_sync_screens/pin_fetch.hpp"
#include "nb_sync_screens/server_fields.hpp"
#include "nb_sync_screens/sync_status.hpp"
#include "shots.hpp"

namespace nimbrale_shots {
namespace {

using namespace nb_design;
using namespace nb_sync_screens;
using nb_kit_platform::ServerCertificate;
using nb_kit_platform::ServerCertificateFetcher::Chain;
using Pill = StatusPill::Kind;

// Holds coroutines until open() lets them go on.
struct Gate {
  // The awaiter refers to the gate: the task's promise takes awaiters by value.
  struct Wait {
    Gate* gate;
    // Always suspends, even after an earlier open(): the gate keeps no open state and lets go only
    // those waiting at that moment.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { gate->waiting.push_back(handle); }
    void await_resume() const noexcept {}
  };
  Wait wait() { return {this}; }
  std::vector<std::coroutine_handle<>> waiting;
  void open() {
    // The list is emptied before anything resumes, so a coroutine that waits again joins a new
    // list and not the one being walked.
    for (auto handle : std::exchange(waiting, {}))
      handle.resume();
  }
};

struct Account;
// What the shots keep between them, let go of before the application ends.
struct Held {
  std::shared_ptr<nb_kit_memory::MockVaultService> vault;
  std::unique_ptr<Account> account;
  // Made with every Held, so the gate is there on first use and again after a release.
  std::unique_ptr<Gate> gate = std::make_unique<Gate>();
  // These are only declared here because Account is still incomplete, and deleting it through the
  // unique_ptr needs its full definition.
  Held();
  ~Held();
  Held& operator=(Held&&);
};
Held& held() {
  static Held h;
  return h;
}

// Made at the first call and then shared by the shots that only read a vault. It has no server;
// after a release the next call makes a new one.
std::shared_ptr<nb_kit::VaultService> memoryVault() {
  if (!held().vault) {
    held().vault = std::make_shared<nb_kit_memory::MockVaultService>(
        true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  }
  return held().vault;
}

// Every case of the status row and of the footer, one under the other.
QWidget* statusCases() {
  auto* form = new FormView;
  // One table feeds both sections below. The names serve only to pick which cases each section
  // leaves out.
  const std::vector<std::pair<QString, StatusLook>> cases = {
      {"Syncing", {StatusLook::Kind::progress, Pill::ok, "Syncing…", {}}},
      {"Alarm", {StatusLook::Kind::pill, Pill::bad, "Sync stopped", {}}},
      {"Error",
       {StatusLook::Kind::error,
        Pill::bad,
        "The server returned an error (503). The server could not be reached.",
        {}}},
      {"Never", {StatusLook::Kind::pill, Pill::off, "Not synced yet", {}}},
      {"Synced", {StatusLook::Kind::pill, Pill::ok, "Synced", "2 minutes ago"}},
      {"Sign in",
       {StatusLook::Kind::pill, Pill::wait, "Sign in again", "Sign in again in Settings to sync"}},
      {"Offline", {StatusLook::Kind::pill, Pill::off, "Offline", "Pull to retry"}},
  };
  auto* rows = form->addSection("Status row");
  for (const auto& [name, look] : cases) {
    // Of the seven cases this leaves five: Syncing, Alarm, Error, Never and Synced.
    if (name == "Sign in" || name == "Offline") continue;
    auto* value = new StatusContent(false);
    value->setLook(look);
    rows->addLabeledRow("Status", value);
  }
  auto* footers = form->addSection("Footer");
  footers->setPlain(true);
  for (const auto& [name, look] : cases) {
    // Also five of the seven, but with Sign in and Offline in place of Error and Never.
    if (name == "Error" || name == "Never") continue;
    auto* bar = new QWidget;
    // A plain child widget paints no background by itself; without this the role set next would
    // not show.
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::AlternateBase);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 6, 12, 6);
    auto* content = new StatusContent(true);
    content->setLook(look);
    // Equal stretches on both sides keep the content centred.
    layout->addStretch(1);
    layout->addWidget(content);
    layout->addStretch(1);
    footers->addRow(bar);
  }
  return form;
}

QWidget* serverFields(const char* url, const char* primary, const char* backup) {
  auto* form = new FormView;
  auto* fields = new ServerFields(memoryVault(), form);
  fields->addSections(form);
  fields->setURL(url);
  fields->setPrimaryPin(primary);
  fields->setBackupPin(backup);
  return form;
}

// The pin sheet's content, drawn as a page: its loaded rows, its error or its progress.
QWidget* pinSheet(std::optional<Chain> chain) {
  // A Chain is itself a result or an error, so the optional gives three cases: certificates show
  // rows, an error shows its message, and no value leaves the sheet connecting.
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  // Without a chain the fetch waits until the shots are let go of.
  Gate* gate = held().gate.get();
  PinFetchView::Fetch fetch = [chain, gate](std::string) -> QCoro::Task<Chain> {
    if (!chain) co_await gate->wait();
    // Once the gate opens, a fetch that had no chain ends with an empty certificate list, not with
    // an error.
    co_return chain.value_or(Chain{});
  };
  auto* sheet = new PinFetchView(
      nullptr, "https://vault.example.org", memoryVault(), [](const QString&, bool) {}, fetch);
  sheet->setParent(host, Qt::Widget);
  layout->addWidget(sheet);
  return host;
}

// Three devices on one in-memory server: this one, one waiting for approval, one revoked.
struct Account {
  // Must stay the first member: the three devices below are initialized through device(), which
  // passes this server on.
  std::shared_ptr<nb_kit_memory::MockSyncServer> server =
      nb_kit_memory::MockSyncServer::create("NB-SETUP");
  std::shared_ptr<nb_kit_memory::MockVaultService> desk = device();
  std::shared_ptr<nb_kit_memory::MockVaultService> laptop = device();
  std::shared_ptr<nb_kit_memory::MockVaultService> phone = device();
  // Declared before the controller that is given it, so it is destroyed after it.
  nb_kit_platform::ManualScheduler scheduler;
  std::unique_ptr<nb_kit_flows::SyncController> sync;

  std::shared_ptr<nb_kit_memory::MockVaultService> device() {
    return std::make_shared<nb_kit_memory::MockVaultService>(
        false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), server);
  }
  // The server is configured before the device key is set. Each call makes a random ID, so the
  // three devices never count as one.
  static void join(nb_kit_memory::MockVaultService& v, const char* name,
                   nb_kit::DevicePlatform platform) {
    (void)QCoro::waitFor(v.configureServer("https://vault.example.org", {}));
    (void)QCoro::waitFor(
        v.setDeviceKey(std::make_shared<nb_kit_platform::EphemeralDeviceKey>(
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()),
                       name, platform));
  }
  // The order matters: the desk creates and registers the account, and only then can the laptop
  // and phone log in with its password and the key it returned.
  Account() {
    const nb_kit::SecretString password("correct horse battery staple");
    auto key = QCoro::waitFor(desk->createAccount(password));
    join(*desk, "Workstation", nb_kit::DevicePlatform::linux);
    (void)QCoro::waitFor(desk->registerAccount(nb_kit::SecretString("NB-SETUP")));
    join(*laptop, "Laptop", nb_kit::DevicePlatform::macos);
    (void)QCoro::waitFor(laptop->login(password, *key, std::nullopt));
    join(*phone, "Phone", nb_kit::DevicePlatform::ios);
    (void)QCoro::waitFor(phone->login(password, *key, std::nullopt));
    // Listed after both logins, so that both new devices are in it.
    auto devices = QCoro::waitFor(desk->listDevices());
    for (const auto& d : *devices) {
      // The IDs are random, so the phone is found by name. It is approved and then revoked, while
      // the laptop is left alone and stays pending.
      if (d.name == "Phone") {
        (void)QCoro::waitFor(desk->approveDevice(d.id));
        (void)QCoro::waitFor(desk->revokeDevice(d.id));
      }
    }
    // Nothing here advances the scheduler it is given, so the pictures do not depend on how long a
    // run takes.
    sync = std::make_unique<nb_kit_flows::SyncController>(
        desk, std::make_shared<nb_kit::MemoryDefaults>(), std::chrono::seconds(2),
        std::chrono::seconds(900), nullptr, scheduler);
  }
  // The devices and approval shots use the same account, built when the first of them needs it.
  static Account& shared() {
    if (!held().account) held().account = std::make_unique<Account>();
    return *held().account;
  }
};

// Account is complete from here on, so the defaulted members can delete it.
Held::Held() = default;
Held::~Held() = default;
Held& Held::operator=(Held&&) = default;

QWidget* devicesList() {
  auto& account = Account::shared();
  // The view gets a plain pointer to the controller; the held Account owns it until
  // releaseSyncShots().
  auto* stack = new NavStack(new DevicesView({account.desk, account.sync.get(), {}, {}, {}}));
  return stack;
}

QWidget* approvalSheet() {
  auto& account = Account::shared();
  auto devices = QCoro::waitFor(account.desk->listDevices());
  nb_kit::DeviceInfo pending;
  for (const auto& d : *devices) {
    // The last pending device wins. In this account only the laptop is pending, so the sheet is
    // about that one.
    if (d.isPending()) pending = d;
  }
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* sheet = new DeviceApprovalSheet(nullptr, *account.sync, {}, pending);
  sheet->setParent(host, Qt::Widget);
  layout->addWidget(sheet);
  return host;
}

QWidget* exportView(const char* passphrase, const char* confirmation) {
  auto* view = new ExportView({memoryVault(), {}, {}, {}, {}, {}});
  view->passphraseField()->setText(passphrase);
  view->confirmationField()->setText(confirmation);
  return new NavStack(view);
}

// The import screen with the file of `bytes` loaded, and `passphrase` submitted if given.
QWidget* importView(std::string name, std::string bytes, const char* passphrase = nullptr,
                    bool commit = false) {
  // Static, so the written files outlast the view that loaded them; the folder is removed when the
  // program ends.
  static QTemporaryDir dir;
  // A vault of its own for each view, so a committed import adds nothing to the shared one that
  // backup() exports.
  auto vault = std::make_shared<nb_kit_memory::MockVaultService>(
      true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  auto* view = new ImportView({vault, {}, {}, [] { return true; }, {}});
  // The flow has to exist before a file is loaded and before flow() is used below. With an empty
  // name nothing is loaded and the idle screen remains.
  view->ensureFlow();
  if (!name.empty()) {
    const auto path = std::filesystem::path(dir.path().toStdString()) / name;
    // The temporary stream closes at the end of this statement, so the file is complete when
    // loadFile() reads it. Binary mode keeps the backup's bytes unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    QCoro::waitFor(view->loadFile(path));
  }
  if (passphrase) {
    view->passphraseField()->setText(passphrase);
    view->submitPassphrase();
    // Ends only when an error appears, so a passphrase passed to this function has to be a wrong
    // one.
    while (!view->flow()->passphraseError())
      QCoreApplication::processEvents();
  }
  // Works on what loadFile() has read, so a commit needs a name and bytes too.
  if (commit) QCoro::waitFor(view->flow()->commit());
  QCoreApplication::processEvents();
  return new NavStack(view);
}

// Encrypted under "correct horse battery", which is why the shot that submits "wrong one" gets the
// passphrase error.
std::string backup() {
  auto bytes =
      QCoro::waitFor(memoryVault()->exportEncrypted(nb_kit::SecretString("correct horse battery")));
  return std::string(bytes->begin(), bytes->end());
}

// A header line and three rows, so the preview has three logins to list.
const char* kCsv =
    "title,username,password,url\nMail,me,pw1,https://mail.example\n"
    "Bank,me,pw2,https://bank.example\nShop,me,pw3,https://shop.example\n";

}  // namespace

void releaseSyncShots() {
  // Opened first, while the gate still exists, so the waiting fetches can run to their end. The
  // assignment then drops the vault, the account and the old gate.
  held().gate->open();
  held() = Held();
}

void addSyncShots(std::vector<Shot>& shots) {
  shots.push_back({"sync-status", {560, 700}, statusCases});
  shots.push_back({"server-fields-empty", {600, 360}, [] { return serverFields("", "", ""); }});
  shots.push_back({"server-fields-https", {600, 640}, [] {
                     return serverFields("https://vault.example.org",
                                         "q6Rv0XqWn2iBp0k1cXH3sFw9mC0Ay8zQ1X2d3E4f5G8=", "");
                   }});
  shots.push_back({"server-fields-http-backup", {600, 640}, [] {
                     return serverFields("http://127.0.0.1:8443", "", "backup-pin");
                   }});
  // Captured by value below, because the shot is built after this function has returned.
  const Chain two(std::vector<ServerCertificate>{{"vault.example.org", {1, 2, 3}, 0},
                                                 {"Example Intermediate CA", {4, 5, 6}, 1}});
  shots.push_back({"pin-sheet-rows", {560, 560}, [two] { return pinSheet(two); }});
  shots.push_back({"pin-sheet-connecting", {560, 300}, [] { return pinSheet(std::nullopt); }});
  shots.push_back({"devices", {640, 760}, devicesList});
  shots.push_back({"approval-sheet", {540, 600}, approvalSheet});
  shots.push_back({"export-empty", {640, 640}, [] { return exportView("", ""); }});
  // The confirmation differs only by a space at its end, 22 characters against 21.
  shots.push_back({"export-mismatch", {640, 640}, [] {
                     return exportView("correct horse battery", "correct horse battery ");
                   }});
  shots.push_back({"import-idle", {640, 400}, [] { return importView({}, {}); }});
  shots.push_back({"import-passphrase-wrong", {640, 520}, [] {
                     return importView("Nimbrale Export 2026-12-20.nbex", backup(), "wrong one");
                   }});
  // The same file as in the next shot, but without the commit, so the screen stops at the preview.
  shots.push_back({"import-preview", {640, 900}, [] { return importView("items.csv", kCsv); }});
  shots.push_back(
      {"import-finished", {640, 560}, [] { return importView("items.csv", kCsv, nullptr, true); }});
  // Seven bytes: the signature a ZIP archive starts with and three letters, so the file looks like
  // an archive but holds no entry to read.
  shots.push_back({"import-failed", {640, 400}, [] {
                     return importView("export.1pux", std::string("PK\x03\x04", 4) + "zip");
                   }});
  shots.push_back({"pin-sheet-error", {560, 300}, [] {
                     return pinSheet(Chain(std::unexpected(
                         nb_kit_platform::FetchError::connection("Connection refused"))));
                   }});
}

}  // namespace nimbrale_shots
