// The flows and the sync controller end to end: real cores (SQLite files) behind the core-backed
// service, device keys of the keyring kind, and the loopback test sync server.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "nb_ffi/exported.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "nb_kit_flows/export_passphrase.hpp"
#include "nb_kit_flows/import_flow.hpp"
#include "nb_kit_flows/join_flows.hpp"
#include "nb_kit_flows/sync_controller.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_test/temp_dir.hpp"
#include "sync_server.hpp"

namespace nb_kit_flows {
namespace {

using namespace std::chrono_literals;
using nb_kit::SecretString;
using nb_kit::VaultError;
namespace ex = nb_ffi::exported;

constexpr const char* kPassword = "correct horse battery";

// Runs the event loop until the task is done, so a synchronous test can use coroutines.
template <class T>
T wait(nb_kit::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// Spins the event loop until the condition holds (results of the core come through it).
template <class F>
void until(F condition) {
  while (!condition())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// One device: a vault file, the service over it, a device key in a keyring of its own.
struct Device {
  explicit Device(const std::string& deviceName) : name(deviceName) {
    // A constructor can't use the ASSERT macros, which return from the enclosing function, so a
    // failure is thrown.
    auto opened = ex::open((dir.path() / "vault.sqlite").string());
    if (!opened || !*opened) throw std::runtime_error("cannot open the vault");
    service = std::make_shared<nb_kit_core::CoreVaultService>(
        std::move(**opened), std::make_shared<nb_kit::InMemoryLocalKeyStore>(), false);
    key = nb_kit_platform::KeychainDeviceKey::loadOrCreate(
              "org.nimbrale.device-key", std::nullopt,
              std::make_shared<nb_kit_platform::MemoryKeyring>())
              .value();
  }
  // Kept apart from the constructor because the import test works without a device key. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void useKey() {
    ASSERT_TRUE(wait(service->setDeviceKey(key, name, nb_kit::DevicePlatform::linux)));
  }
  nb_base::Uuid id() const { return nb_base::Uuid::parse(key->deviceID()).value(); }

  // Declared first and therefore destroyed last, after this device has let go of the service that
  // works on the file inside.
  nb_test::TempDir dir;
  std::string name;
  std::shared_ptr<nb_kit_core::CoreVaultService> service;
  std::shared_ptr<nb_kit_platform::KeychainDeviceKey> key;
};

class CoreFlowsTest : public ::testing::Test {
 protected:
  // The first device: an account registered on the server, synced once.
  void signUp() {
    // The Secret Key is copied in the same expression, because the view points into a result that
    // is gone at its end. Later tests need it for a login and to compare it with the key a new
    // device receives.
    secretKey_ = std::string(wait(laptop_.service->createAccount(SecretString(kPassword)))->view());
    ASSERT_TRUE(wait(laptop_.service->configureServer(server_.base_url(), {})));
    laptop_.useKey();
    ASSERT_TRUE(wait(laptop_.service->registerAccount(SecretString(server_.setup_token()))));
    // This first sync also leaves the vault requests from which vaultID() reads the id.
    ASSERT_TRUE(wait(laptop_.service->syncNow()));
  }
  std::unique_ptr<SyncController> controller(std::shared_ptr<nb_kit::Defaults> defaults) {
    // Changes wait 2 s and the timer 900 s on the manual scheduler, so neither fires until a test
    // advances it.
    auto c = std::make_unique<SyncController>(laptop_.service, std::move(defaults), 2s, 900s,
                                              nullptr, scheduler_);
    c->setOnDeviceRevoked([this]() -> nb_kit::Task<void> {
      ++revoked_;
      co_return;
    });
    return c;
  }
  // The id of the account's vault, from the paths the device used.
  nb_base::Uuid vaultID() const {
    for (const auto& r : server_.requests_to("/v1/vaults/")) {
      // Takes the 36 characters after the prefix, the length of a UUID in its hyphenated text
      // form; a target whose part doesn't parse is passed over.
      const auto id = r.target.substr(std::string("/v1/vaults/").size(), 36);
      if (auto uuid = nb_base::Uuid::parse(id)) return *uuid;
    }
    throw std::runtime_error("no vault request");
  }

  nb_test::SyncServer server_;
  nb_kit_platform::ManualScheduler scheduler_;
  Device laptop_{"Laptop"};
  std::string secretKey_;
  int revoked_ = 0;
};

TEST_F(CoreFlowsTest, TheKeyringDeviceKeySignsTheRequestsOfALoginAndASync) {
  signUp();
  ASSERT_TRUE(wait(laptop_.service->logout()));
  // Drops the requests of the sign-up, so the count below covers only what comes after the logout.
  server_.clear_requests();
  ASSERT_EQ(
      wait(laptop_.service->login(SecretString(kPassword), SecretString(secretKey_), std::nullopt)),
      nb_kit::LoginOutcome::ok);
  ASSERT_TRUE(wait(laptop_.service->syncNow()));
  int signedRequests = 0;
  for (const auto& r : server_.requests()) {
    // Requests without a signature are skipped, and the minimum of two below keeps the test from
    // passing when nothing was signed at all.
    if (!r.has("signature")) continue;
    ++signedRequests;
    EXPECT_EQ(r.rejection, "") << r.method << " " << r.target;
    EXPECT_LT(r.status, 400) << r.method << " " << r.target;
  }
  EXPECT_GE(signedRequests, 2);
  EXPECT_EQ(wait(laptop_.service->deviceKeyFingerprint()).value(),
            nb_kit::fingerprint(*laptop_.key));
}

TEST_F(CoreFlowsTest, AHostileServerRaisesTheAlarmForGoodAndANewControllerNeverSyncs) {
  signUp();
  nb_kit::ItemDetail item;
  item.title = "Mail";
  ASSERT_TRUE(wait(laptop_.service->save(item)));
  // The item is synced while the server still behaves, so the device already knows the vault's
  // state when the manifest disappears.
  ASSERT_TRUE(wait(laptop_.service->syncNow()));
  const auto vault = vaultID();
  nb_test::Hostile hostile;
  hostile.hide_manifest = true;
  server_.set_hostile(vault, hostile);

  nb_test::TempDir config;
  const auto file = config.path() / "defaults.json";
  // File-backed defaults are needed here: the second controller must find the alarm through the
  // file, not through shared memory.
  auto sc = controller(std::make_shared<nb_kit::FileDefaults>(file));
  sc->vaultDidUnlock();
  until([&] { return sc->integrityAlarm().has_value(); });
  EXPECT_EQ(sc->integrityAlarm()->vaultID, vault.to_string());
  // Can be checked at once, since the alarm and its alert are set in one function that doesn't
  // suspend.
  EXPECT_TRUE(sc->integrityAlertPresented());

  // As after a restart: the alarm is read back, and nothing reaches the server.
  sc.reset();
  // Cleared only after the first controller is gone, so whatever is recorded from here on belongs
  // to the restarted one.
  server_.clear_requests();
  auto restarted = controller(std::make_shared<nb_kit::FileDefaults>(file));
  ASSERT_TRUE(restarted->integrityAlarm());
  EXPECT_EQ(restarted->integrityAlarm()->vaultID, vault.to_string());
  restarted->vaultDidUnlock();
  wait(restarted->didSignIn());
  // One hour spans four timer intervals of 900 s, so together with the unlock and the sign-in the
  // automatic and manual triggers are both tried.
  scheduler_.advance(1h);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CoreFlowsTest, ARevokedDevicePausesSyncingAndTellsTheOwnerOnce) {
  signUp();
  server_.revoke_device(laptop_.id());
  auto sc = controller(std::make_shared<nb_kit::MemoryDefaults>());
  sc->vaultDidUnlock();
  // The pause is set before the owner's callback runs, so waiting for it alone could check too
  // early; isSyncing() turns false only after the callback has finished.
  until([&] { return sc->pausedBy().has_value() && !sc->isSyncing(); });
  EXPECT_EQ(sc->pausedBy(), VaultError(VaultError::Kind::deviceRevoked));
  EXPECT_FALSE(sc->isLoggedIn());
  EXPECT_EQ(revoked_, 1);
  sc->localChangeDidHappen();
  // Exactly the save delay, so the waiting local change does wake up and is then turned away by
  // the pause.
  scheduler_.advance(2s);  // paused: an automatic trigger syncs nothing
  EXPECT_EQ(revoked_, 1);
}

// Walks both sides in the order they depend on each other: the new device shows its link, the
// signed-in one scans it, the first poll brings the code to compare, and only after the approval
// does the second poll bring the setup.
TEST_F(CoreFlowsTest, ANewDeviceJoinsThroughBothFlows) {
  signUp();
  Device desktop("Desktop");
  desktop.useKey();
  JoinFlow joining(desktop.service, 2s, nb_kit_platform::systemWallClock(), scheduler_);
  wait(joining.start(server_.base_url()));
  ASSERT_TRUE(std::holds_alternative<JoinFlow::Showing>(joining.phase()))
      << std::get<JoinFlow::Failed>(joining.phase()).message;
  const std::string link(std::get<JoinFlow::Showing>(joining.phase()).qr.view());

  ApproveJoinFlow approving(laptop_.service);
  wait(approving.scanned(link));
  ASSERT_TRUE(std::holds_alternative<ApproveJoinFlow::Confirm>(approving.phase()));
  const auto confirm = std::get<ApproveJoinFlow::Confirm>(approving.phase()).confirm;
  EXPECT_EQ(confirm.deviceName, "Desktop");
  EXPECT_EQ(confirm.keyFingerprint, nb_kit::fingerprint(*desktop.key));
  wait(joining.pollOnce());
  EXPECT_EQ(joining.code(), confirm.code);  // both screens show the same code

  wait(approving.approve());
  EXPECT_EQ(approving.phase(), ApproveJoinFlow::Phase(ApproveJoinFlow::Sent{"Desktop"}));
  wait(joining.pollOnce());
  ASSERT_TRUE(std::holds_alternative<JoinFlow::Received>(joining.phase()));
  const auto setup = std::get<JoinFlow::Received>(joining.phase()).setup;
  // The new device never created an account, so an equal Secret Key shows that it came through the
  // flow.
  EXPECT_EQ(std::string(setup.secretKey.view()), secretKey_);
  EXPECT_EQ(wait(desktop.service->loginWithSetup(setup, SecretString(kPassword))),
            nb_kit::LoginOutcome::ok);
  EXPECT_TRUE(wait(desktop.service->syncNow()));
}

TEST_F(CoreFlowsTest, AnAddDeviceCodeSignsADeviceInAndACancelledOnesTicketIsRefused) {
  signUp();
  AddDeviceFlow adding(laptop_.service, nb_kit_platform::systemWallClock(), scheduler_);
  wait(adding.start());
  ASSERT_TRUE(adding.payload()) << std::get<AddDeviceFlow::Failed>(adding.phase()).message;
  Device desktop("Desktop");
  desktop.useKey();
  const auto setup = desktop.service->parseSetupPayload(adding.payload()->payload).value();
  EXPECT_EQ(wait(desktop.service->loginWithSetup(setup, SecretString(kPassword))),
            nb_kit::LoginOutcome::ok);

  wait(adding.start());
  ASSERT_TRUE(adding.payload());
  // Copied before the cancel, because the flow then moves to its cancelled phase and the test
  // still needs the old payload.
  const nb_kit::SecretString cancelled = adding.payload()->payload;
  wait(adding.cancel());
  EXPECT_EQ(adding.phase(), AddDeviceFlow::Phase(AddDeviceFlow::Cancelled{}));
  Device tablet("Tablet");
  tablet.useKey();
  // The cancelled payload still parses; the refusal comes at the login, where the ticket is used.
  const auto refused = tablet.service->parseSetupPayload(cancelled).value();
  EXPECT_FALSE(wait(tablet.service->loginWithSetup(refused, SecretString(kPassword))));
}

// Needs no server: one login goes from a CSV file into the first vault, out through an encrypted
// export and into a second vault.
TEST_F(CoreFlowsTest, ImportsCsvAndAnExportMadeWithAPassphraseInSpaces) {
  ASSERT_TRUE(wait(laptop_.service->createAccount(SecretString(kPassword))));
  std::vector<nb_kit::ImportReport> imported;
  ImportFlow flow(laptop_.service, [&](nb_kit::ImportReport r) -> nb_kit::Task<void> {
    imported.push_back(std::move(r));
    co_return;
  });
  const std::string_view csv = "title,username,password,url\nMail,ann,pw1,https://mail.example\n";
  wait(flow.load(nb_kit::SecretBytes(csv.begin(), csv.end()), "passwords.csv"));
  ASSERT_TRUE(std::holds_alternative<ImportFlow::Preview>(flow.phase()))
      << std::get<ImportFlow::Failed>(flow.phase()).message;
  wait(flow.commit());
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0].imported, 1);

  // A passphrase with spaces at both ends, as the export screen accepts it.
  const std::string passphrase = "  river stone lantern  ";
  ASSERT_EQ(ExportPassphrase::problem(passphrase, passphrase), std::nullopt);
  const auto file = wait(laptop_.service->exportEncrypted(SecretString(passphrase)));
  ASSERT_TRUE(file) << file.error().errorDescription();

  Device desktop("Desktop");
  ASSERT_TRUE(wait(desktop.service->createAccount(SecretString(kPassword))));
  ImportFlow other(desktop.service, nullptr);
  // The flow recognises the encrypted export and stops to ask, where the CSV file went straight to
  // its preview.
  wait(other.load(nb_kit::SecretBytes(file->begin(), file->end()), "Nimbrale Export.nbex"));
  EXPECT_EQ(other.phase(), ImportFlow::Phase(ImportFlow::NeedsPassphrase{}));
  wait(other.submitPassphrase(SecretString("not the passphrase")));
  EXPECT_EQ(other.phase(), ImportFlow::Phase(ImportFlow::NeedsPassphrase{}));
  EXPECT_EQ(other.passphraseError(), std::string(ImportFlow::wrongPassphrase));
  wait(other.submitPassphrase(SecretString(passphrase)));  // the bytes were kept
  ASSERT_TRUE(std::holds_alternative<ImportFlow::Preview>(other.phase()))
      << std::get<ImportFlow::Failed>(other.phase()).message;
  wait(other.commit());
  ASSERT_TRUE(std::holds_alternative<ImportFlow::Finished>(other.phase()));
  // The second vault started without this login, so it counts as imported and not as a duplicate.
  EXPECT_EQ(std::get<ImportFlow::Finished>(other.phase()).report.imported, 1);
}

}  // namespace
}  // namespace nb_kit_flows
