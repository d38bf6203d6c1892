// The core-backed service over a real vault: the read-only refusals, which core texts reach the
// user, the items, codes and settings, and calls made while others are in flight.
#include <gmock/gmock.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>
#include <cstdio>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "nb_kit_core/background.hpp"
#include "service_fixture.hpp"

namespace nb_kit_core::test {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so comparing a "-wal" file that is absent
// both before and after still counts as equal.
std::string fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The fifteen application-only operations, each as the error it ends with ("ok" when none).
std::vector<std::pair<std::string, std::string>> applicationOnly(nb_kit::VaultService& s) {
  // Generic because each operation has its own result type. It returns the bare message() rather
  // than errorDescription(), since the tests compare with the constant's exact text; an operation
  // that went through reads "ok" and fails that comparison.
  auto error = [](auto result) { return result ? std::string("ok") : result.error().message(); };
  nb_kit::SetupInfo setup{"https://example.org",
                          {},
                          "0b5e0000-0000-4000-8000-000000000000",
                          SecretString("N1-x"),
                          std::nullopt};
  // A braced list is evaluated from left to right, so each operation runs to its end before the
  // next one starts, in the order listed.
  return {
      {"configureServer", error(wait(s.configureServer("https://example.org", {})))},
      {"setDeviceKey", error(wait(s.setDeviceKey(std::make_shared<TestDeviceKey>(), "d",
                                                 nb_kit::DevicePlatform::linux)))},
      {"syncNow", error(wait(s.syncNow()))},
      {"deleteAccount", error(wait(s.deleteAccount(SecretString(kPassword))))},
      {"signOutDevice", error(wait(s.signOutDevice(true)))},
      {"importPreview", error(wait(s.importPreview({}, nb_kit::ImportFormat::csv())))},
      {"importCommit", error(wait(s.importCommit({}, nb_kit::ImportFormat::csv(),
                                                 nb_kit::DuplicateHandling::skip)))},
      {"exportEncrypted", error(wait(s.exportEncrypted(SecretString("long enough passphrase"))))},
      {"setupPayloadForKit", error(wait(s.setupPayloadForKit()))},
      {"addDevicePayload", error(wait(s.addDevicePayload()))},
      {"revokeEnrollmentTicket", error(wait(s.revokeEnrollmentTicket("t")))},
      {"loginWithSetup", error(wait(s.loginWithSetup(setup, SecretString(kPassword))))},
      {"joinStart", error(wait(s.joinStart("https://example.org")))},
      {"joinApprove", error(wait(s.joinApprove(SecretString("nimbrale://join/v1"))))},
      {"joinSend", error(wait(s.joinSend()))},
  };
}

// Relies on signUp() clearing the server's request list at its end: requests seen later can then
// only come from the calls made here. The extension gets a key store of its own, so that the
// fixture's put() does not show in its call count.
TEST_F(CoreServiceNetworkTest, ReadOnlyRefusesTheFifteenBeforeAnything) {
  signUp();
  keys->put(SecretBytes(32, 7));
  // An extension's service: its own core on the same file.
  auto recording = std::make_shared<RecordingKeyStore>();
  auto extension = std::make_unique<CoreVaultService>(openCore(), recording, true);
  // Taken after the second core has opened the file, so that anything opening it writes is already
  // in both copies. The "-wal" file is compared too because SQLite in WAL mode appends commits
  // there first, and the main file alone would not show them.
  const std::string before = fileBytes(path);
  const std::string walBefore = fileBytes(path.string() + "-wal");

  for (const auto& [name, error] : applicationOnly(*extension))
    EXPECT_EQ(error, nb_kit::kOnlyTheApp) << name;

  EXPECT_THAT(server.requests(), testing::IsEmpty());
  EXPECT_EQ(fileBytes(path), before);
  EXPECT_EQ(fileBytes(path.string() + "-wal"), walBefore);
  // Checked before the poll and the listing below, which are allowed to go further than the
  // refused operations.
  EXPECT_EQ(recording->calls, 0);
  // The join poll is not refused: the core answers it.
  const auto poll = wait(extension->joinPoll());
  ASSERT_FALSE(poll);
  EXPECT_NE(poll.error().message(), nb_kit::kOnlyTheApp);
  // Nor are the items.
  EXPECT_EQ(failure(wait(extension->listItems())), VaultError(K::locked).errorDescription());
}

// The service here has its read-only argument false and the last one true. Two different refusals
// are expected: the ordinary writes answer kVaultNotOpened, while the application-only operations
// answer kOnlyTheApp just as on a read-only service.
TEST_F(CoreServiceTest, StandInRefusesWritesToo) {
  auto standIn = std::make_unique<CoreVaultService>(
      *ex::new_in_memory(), std::make_shared<nb_kit::InMemoryLocalKeyStore>(), false, true);
  auto message = [](auto result) { return result ? std::string("ok") : result.error().message(); };
  nb_kit::ItemDetail item;
  item.title = "t";
  const std::pair<std::string, std::string> writes[] = {
      {"createAccount", message(wait(standIn->createAccount(SecretString(kPassword))))},
      {"save", message(wait(standIn->save(item)))},
      {"deleteItem", message(wait(standIn->deleteItem("0b5e0000-0000-4000-8000-000000000000")))},
      {"enableBiometricUnlock", message(wait(standIn->enableBiometricUnlock()))},
      {"createPasskey", message(wait(standIn->createPasskey("example.org", {1}, "u",
                                                            nb_kit::Bytes(32, 0), std::nullopt)))},
      {"deletePasskey", message(wait(standIn->deletePasskey({1})))},
      {"setAppTheme", message(wait(standIn->setAppTheme({"ocean", std::nullopt})))},
  };
  for (const auto& [name, error] : writes)
    EXPECT_EQ(error, kVaultNotOpened) << name;
  for (const auto& [name, error] : applicationOnly(*standIn))
    EXPECT_EQ(error, nb_kit::kOnlyTheApp) << name;
  // A read still gets an answer, and this one also shows that the refused createAccount above left
  // no account behind.
  EXPECT_FALSE(wait(standIn->hasAccount()));
}

TEST_F(CoreServiceTest, CoreTextsPrefixedOrVerbatim) {
  // "short" has five characters, below the minimum of ten. The core's reason arrives behind the
  // "invalid " prefix, unlike the setup payload's text further down.
  EXPECT_EQ(wait(service->createAccount(SecretString("short"))).error(),
            VaultError::invalid("invalid master password must be at least 10 characters"));
  const std::string secretKey = createAccount();
  wait(service->lock());
  // A well-formed Secret Key with the wrong password gives badCredentials, whereas a malformed key
  // is reported as invalid input even though the password is right. The vault has to be locked
  // first for unlock to have work to do.
  EXPECT_EQ(wait(service->unlock(SecretString("wrong password"), SecretString(secretKey))).error(),
            VaultError(K::badCredentials));
  EXPECT_EQ(wait(service->unlock(SecretString(kPassword), SecretString("N1-nonsense"))).error(),
            VaultError::invalid("invalid Secret Key"));

  // The onboarding texts are written for the user: they arrive as the core wrote them.
  const auto parsed = service->parseSetupPayload(SecretString("not a setup code"));
  // Two results are nested: the outer one tells whether the call into the core worked, the inner
  // one is the core's own answer. The test needs the outer to succeed and the inner to be an
  // error, whose text is then the reference for the service's.
  auto direct = ex::parse_setup_payload(SecretString("not a setup code"));
  ASSERT_TRUE(direct && !*direct);
  EXPECT_EQ(parsed.error(),
            VaultError::invalid(direct->error().get_if<nb_ffi::CoreError::Invalid>()->msg));

  const auto totp = service->totp(SecretString("!!"), nb_kit::Date(1s));
  EXPECT_EQ(totp.error().errorDescription(), "Invalid TOTP secret or URI.");
}

TEST_F(CoreServiceTest, CodesGeneratorAndSettings) {
  // RFC 6238's SHA-1 secret at 59 s and at 59.9 s: the second below counts.
  const SecretString secret("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  // With a period of 30, second 59 lies in the step from 30 to 60, so one second remains. Rounding
  // 59.9 up would give 60, the next step, with another code and 30 seconds left.
  const auto at59 = service->totp(secret, nb_kit::Date(59s));
  ASSERT_TRUE(at59);
  EXPECT_EQ(at59->period, 30);
  EXPECT_EQ(at59->secondsRemaining, 1);
  EXPECT_EQ(service->totp(secret, nb_kit::Date(59s + 900ms)), at59);

  EXPECT_EQ(service->generatePassword(20, false).size(), 20u);
  // A requested length above the limit is cut to 128 instead of being refused; 20 above is within
  // it and kept.
  EXPECT_EQ(service->generatePassword(1000, true).size(), 128u);

  EXPECT_EQ(wait(service->configuredServer()), std::nullopt);
  ASSERT_EQ(failure(wait(service->configureServer("https://sync.example.org/", {}))), "ok");
  const auto server = wait(service->configuredServer());
  ASSERT_TRUE(server);
  EXPECT_EQ(server->pins, std::vector<std::string>{});
  EXPECT_EQ(wait(service->configureServer("http://sync.example.org", {})).error().message(),
            "invalid server URL must use https");
  // Configuring a server does not log in: no account was created or registered in this test.
  EXPECT_FALSE(wait(service->isLoggedIn()));
}

// hardware_concurrency() may return 0, hence the floor of 4. The burst doubles while it stays
// within the limit: with 4 threads the limit is 8 and the bursts are 1, 2, 4 and 8.
TEST_F(CoreServiceTest, CallsAtOnceAndOneAfterAnotherAllAnswer) {
  createAccount();
  // Bursts of up to twice as many calls as the pool has threads, each made while the threads
  // that answered the burst before look for more work.
  const unsigned most = 2 * std::max(4u, std::thread::hardware_concurrency());
  for (unsigned burst = 1; burst <= most; burst *= 2) {
    std::vector<Task<nb_kit::VaultState>> calls;
    // All the calls of a burst are made before the first is waited for, so they overlap. The
    // vector keeps the tasks alive until each has answered.
    for (unsigned i = 0; i < burst; ++i)
      calls.push_back(service->state());
    for (auto& call : calls)
      EXPECT_EQ(QCoro::waitFor(call), (nb_kit::VaultState{true, false, false})) << burst;
  }
}

// No coroutine itself (see background.hpp).
Task<void> waitOnPool(std::shared_future<void> release) {
  // The lambda copies the shared future, so the work keeps the state it waits on alive by itself
  // and does not depend on the caller's copy.
  return awaited(onPool([release] { release.wait(); }));
}

// Reports the thread that runs the code after the co_await, which is the thread the coroutine was
// resumed on.
QCoro::Task<std::thread::id> resumedOn(std::shared_future<void> release) {
  co_await waitOnPool(release);
  co_return std::this_thread::get_id();
}

TEST(PoolTest, WorkResumesItsCallerOnTheCallersThreadShortOrLong) {
  // Short work finishes while the caller waits for it; work held until the caller's event loop
  // runs outlasts that wait, and comes back through the event loop.
  for (const bool held : {false, true}) {
    std::promise<void> gate;
    if (held) {
      // The zero timer fires only when this thread runs its event loop, which happens inside
      // waitFor. The reference to gate stays valid: waitFor returns only after the work has ended,
      // and the work cannot end before the timer has set the gate.
      QTimer::singleShot(0, qApp, [&gate] { gate.set_value(); });
    } else {
      gate.set_value();
    }
    const std::shared_future<void> release = gate.get_future().share();
    EXPECT_EQ(QCoro::waitFor(resumedOn(release)), std::this_thread::get_id()) << held;
  }
}

TEST_F(CoreServiceTest, ItemsRoundTrip) {
  EXPECT_FALSE(wait(service->hasAccount()));
  createAccount();
  EXPECT_TRUE(wait(service->hasAccount()));
  EXPECT_FALSE(wait(service->isLocked()));

  nb_kit::ItemDetail item;
  item.title = "Bank";
  item.username = "me";
  item.password = SecretString("hunter22");
  item.urls = {"https://bank.example.com/login"};
  item.tags = {"money"};
  item.signInWith = nb_kit::SignInWith{"github", "dev"};
  // Half a second is added on purpose, so that the check for whole seconds on the stored item has
  // a fraction to lose.
  item.modifiedAt = nb_kit::Date(5s + 500ms);
  const auto id = wait(service->save(item));
  ASSERT_TRUE(id) << failure(id);
  nb_kit::ItemDetail note;
  note.kind = nb_kit::ItemKind::secureNote;
  note.title = "a note";
  note.favorite = true;
  ASSERT_TRUE(wait(service->save(note)));

  const auto stored = wait(service->item(*id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->password, SecretString("hunter22"));
  EXPECT_EQ(stored->signInWith, item.signInWith);
  EXPECT_EQ(stored->modifiedAt.time_since_epoch() % 1s, 0s);  // whole seconds

  const auto all = wait(service->listItems());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  // The note was saved second, so coming first shows that the favourite flag decides and not the
  // order of saving.
  EXPECT_EQ(all->front().title, "a note");  // favourites first, the core's order kept
  EXPECT_EQ(all->back(), stored->summary());

  // The item's address ends in /login and this one does not, so the match cannot need equal paths.
  // The note has no address and must stay out.
  const auto matching = wait(service->itemsForURL("https://bank.example.com/"));
  ASSERT_TRUE(matching);
  ASSERT_EQ(matching->size(), 1u);
  EXPECT_EQ(matching->front().id, *id);

  ASSERT_EQ(failure(wait(service->deleteItem(*id))), "ok");
  // A well-formed id with no item behind it gives notFound, while text that is no id at all gives
  // an "invalid " message; rfind with position 0 tests for that prefix.
  EXPECT_EQ(wait(service->item(*id)).error(), VaultError(K::notFound));
  EXPECT_EQ(wait(service->item("not an id")).error().message().rfind("invalid ", 0), 0u);

  wait(service->lock());
  EXPECT_TRUE(wait(service->isLocked()));
  EXPECT_EQ(wait(service->listItems()).error(), VaultError(K::locked));
}

TEST_F(CoreServiceNetworkTest, CallsAnswerWhileASyncIsHeld) {
  signUp();
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The handler tells the test that the sync has arrived, then keeps the request open. It may run
  // only once, as a second set_value on the same promise would throw.
  server.hold("GET", "/v1/vaults", [&, released] {
    entered.set_value();
    released.wait();
  });
  auto sync = service->syncNow();
  // Blocks this thread without running its event loop, so the sync has to reach its request on
  // another thread. The time limit turns a sync that never gets there into a failure instead of a
  // hang.
  ASSERT_EQ(entered.get_future().wait_for(60s), std::future_status::ready);

  EXPECT_TRUE(wait(service->listItems()));
  EXPECT_TRUE(service->totp(SecretString("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), nb_kit::Date(1s)));
  EXPECT_FALSE(service->generatePassword(16, true).empty());
  EXPECT_FALSE(service->parseSetupPayload(SecretString("x")));
  EXPECT_FALSE(service->spkiPin({1, 2, 3}));

  // Released only after the calls above have answered. If one of them waited for the sync, the
  // test would stop there, since nothing else opens the gate. An error is as good as a value
  // there: the point is that the call returns.
  release.set_value();
  EXPECT_EQ(failure(wait(std::move(sync))), "ok");
}

TEST_F(CoreServiceNetworkTest, DeleteAccountKeepsTheKeyWhenRefused) {
  signUp();
  keys->put(SecretBytes(32, 1));
  EXPECT_EQ(wait(service->deleteAccount(SecretString("wrong password"))).error(),
            VaultError(K::badCredentials));
  EXPECT_TRUE(keys->holdsKey());

  keys->deleteFails = true;  // its failure is not the caller's
  EXPECT_EQ(failure(wait(service->deleteAccount(SecretString(kPassword)))), "ok");
  // Counted over both attempts: the single delete belongs to the accepted one, so the refused
  // attempt never asked the store.
  EXPECT_EQ(keys->deletes, 1);
  EXPECT_FALSE(wait(service->hasAccount()));
}

TEST_F(CoreServiceNetworkTest, SeparateTaskOutlivesItsCaller) {
  signUp();
  keys->put(SecretBytes(32, 1));
  std::promise<void> deleted;
  // Runs on the thread doing the deletion. This thread sits blocked in wait_for below, so the
  // outcome cannot depend on its event loop.
  keys->onDelete = [&] { deleted.set_value(); };
  // The caller drops its task and the service at once.
  { auto gone = service->deleteAccount(SecretString(kPassword)); }
  service.reset();
  ASSERT_EQ(deleted.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(keys->holdsKey());
  // Asks the fixture's core directly, because the service is already gone.
  EXPECT_FALSE(*ex::has_account(core));
  // The work lets go of the key store once it has posted its outcome: the abandoned task then
  // ends on this thread's event loop instead of staying suspended past the test.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       keys.use_count() > 1 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  QCoreApplication::sendPostedEvents();
  EXPECT_THAT(server.requests_to("/v1/account"), testing::Not(testing::IsEmpty()));
}

}  // namespace
}  // namespace nb_kit_core::test

namespace nb_kit_core::test {
namespace {

// Everything written to standard error or through Qt's messages while it lives.
class CapturedLog {
 public:
  // Standard error is flushed before the switch so that text buffered earlier still goes to the
  // old target. The handler must be a plain function pointer and so cannot capture the object; it
  // writes to a shared static string, cleared here. Only one capture may therefore live at a time.
  CapturedLog() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
    messages() = {};
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
      messages() += m.toStdString() + "\n";
    });
  }
  ~CapturedLog() { restore(); }
  // Ends the capture before reading. Descriptor 2 was a duplicate of the temporary file's and
  // shared its position, which stands at the end after writing; without the rewind nothing would
  // be read. Qt's messages come first in the result, whatever the real order was.
  std::string text() {
    restore();
    std::rewind(file_);
    std::string out = messages();
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
      out.append(buffer, n);
    return out;
  }

 private:
  static std::string& messages() {
    static std::string m;
    return m;
  }
  // Called by both text() and the destructor; saved_ at -1 marks it as done, so the second call
  // does nothing. The flush has to come before dup2, or text still in the buffer would miss the
  // file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
    qInstallMessageHandler(previous_);
  }
  std::FILE* file_ = std::tmpfile();
  int saved_ = -1;
  QtMessageHandler previous_ = nullptr;
};

TEST_F(CoreServiceNetworkTest, NoSecretInTheLogOfAFailingCall) {
  const std::string marker = "Marker-3141592653-secret";
  const std::string key = createAccount();
  wait(service->lock());
  ASSERT_EQ(failure(wait(service->configureServer("https://127.0.0.1:1", {}))), "ok");
  CapturedLog log;
  std::vector<std::string> errors;
  // Each call must fail, as a success would produce no error text to examine. The texts are kept
  // and searched at the end, apart from the log.
  auto keep = [&](const auto& result) {
    EXPECT_FALSE(result);
    if (!result) errors.push_back(result.error().errorDescription());
  };
  keep(wait(service->unlock(SecretString(marker), SecretString(key))));
  keep(wait(service->unlock(SecretString(kPassword), SecretString(marker))));
  keep(wait(service->login(SecretString(marker), SecretString(key), SecretString(marker))));
  keep(wait(service->registerAccount(SecretString(marker))));
  keep(wait(service->deleteAccount(SecretString(marker))));
  keep(wait(service->exportEncrypted(SecretString(marker))));
  // The marker is both the file's content and its passphrase, so an error quoting either would be
  // noticed.
  keep(wait(service->importPreview(SecretBytes(marker.begin(), marker.end()),
                                   nb_kit::ImportFormat::nimbraleEncrypted(SecretString(marker)))));
  keep(service->parseSetupPayload(SecretString("nimbrale://setup/v1?k=" + marker)));
  // The added "!" is not a Base32 character, so the text cannot be taken as a valid secret.
  keep(service->totp(SecretString(marker + "!"), nb_kit::Date{}));
  keep(wait(service->joinApprove(SecretString("nimbrale://join/v1?k=" + marker))));
  const std::string logged = log.text();
  EXPECT_EQ(logged.find(marker), std::string::npos) << logged;
  for (const auto& e : errors)
    EXPECT_EQ(e.find(marker), std::string::npos) << e;
}

}  // namespace
}  // namespace nb_kit_core::test
