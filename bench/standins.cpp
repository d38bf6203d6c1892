// The AutoFill and Safari libraries answering one request over the core-backed service of a
// 10,000-login vault with system authentication on: each request unlocks with the local key
// (an in-memory key store), answers and locks again. The reference, in the same run, is the
// bare exported calls on the same core: unlock_with_local_key, then items_for_url (Safari
// "query") or get_item (a password fill), then lock. Target: at most 1.2 times the reference.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <chrono>

#include <qcoro/qcorotask.h>

#include "logins_vault.hpp"
#include "nb_autofill/controller.hpp"
#include "nb_ffi/exported.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "nb_safari/handler.hpp"
#include "paired.hpp"
#include "qt_application.hpp"

namespace {

namespace ex = nb_ffi::exported;
constexpr int kItems = 10000;
constexpr const char* kPage = "https://www.site5000.example/account";

// Members are built in the order declared: the application first, then the vault, with core a
// reference into it. The constructor body runs after that and fills in localKey, service and
// someID.
struct Fixture {
  Fixture() {
    someID = ex::items_for_url(core, kPage).value().value().at(0).id;
    localKey = ex::enable_local_unlock(core).value().value();
    (void)keys->save(localKey);
    // Leaves the core locked, the state each request starts from: a request unlocks it with
    // localKey and locks it again when done.
    ex::lock(core);
    // The service gets the same core and key store that the fixture holds, so the library steps
    // and the bare calls work on one vault.
    service = std::make_shared<nb_kit_core::CoreVaultService>(core, keys, true);
    recheck->recordPasswordUnlock(std::chrono::system_clock::now());
  }
  QApplication& app = nb_bench::application<QApplication>();
  nb_bench::LoginsVault vault{kItems, false};
  const ex::Core& core = vault.core;
  nb_base::SecretBytes localKey;
  std::shared_ptr<nb_kit::InMemoryLocalKeyStore> keys =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  std::shared_ptr<nb_kit_core::CoreVaultService> service;
  std::shared_ptr<nb_kit::PasswordRecheck> recheck =
      std::make_shared<nb_kit::PasswordRecheck>(std::make_shared<nb_kit::MemoryDefaults>());
  std::string someID;
};

// Built on the first call and shared by both benchmarks, which ask for it before their timed
// loops, so making the vault falls in neither figure.
Fixture& fixture() {
  static Fixture f;
  return f;
}

template <class Read>
bool bareRequest(Fixture& f, Read read) {
  const bool unlocked = ex::unlock_with_local_key(f.core, f.localKey).value().has_value();
  auto answer = read();
  benchmark::DoNotOptimize(answer);
  // Locks before the answer is judged, so that a failed read still leaves the core locked for the
  // library's turn.
  ex::lock(f.core);
  return unlocked && answer.value().has_value();
}

// Offers no input items, as the query goes to respond() directly, and keeps the message of the
// first item returned. Until then reply has no "type", so a request never completed fails the
// benchmark's check.
class SafariRequest final : public nb_safari::ExtensionContext {
 public:
  std::vector<std::optional<nb_safari::ExtensionItem>> inputItems() const override { return {}; }
  void completeRequestReturningItems(std::vector<nb_safari::ExtensionItem> items) override {
    reply = items.at(0).userInfo->value(nb_safari::kMessageKey).toObject();
  }
  QJsonObject reply;
};

void BM_SafariQuery(benchmark::State& state) {
  auto& f = fixture();
  const nb_safari::SafariWebExtensionHandler handler({[&f] { return f.service; }, f.recheck});
  const QJsonObject query{{"type", "query"}, {"origin", "https://www.site5000.example"}};
  // Without takeTurns the bare call goes first in every iteration. Totals are divided by the
  // iterations: 2000 us bare and 3000 us in the library over 10 iterations give 200, 300 and a
  // ratio of 1.5.
  nb_bench::alternate<std::micro>(
      state, {"bare_us", "library_us"},
      [&] { return bareRequest(f, [&] { return ex::items_for_url(f.core, kPage); }); },
      [&] {
        auto request = std::make_shared<SafariRequest>();
        QCoro::waitFor(handler.respond(query, request));
        return request->reply.value("type") == QLatin1String("identities");
      });
}
BENCHMARK(BM_SafariQuery)->Unit(benchmark::kMillisecond);

class AutoFillRequest final : public nb_autofill::ExtensionContext {
 public:
  explicit AutoFillRequest(QEventLoop& loop) : loop_(loop) {}
  void completeRequest(nb_autofill::PasswordCredential c) override {
    // Only a non-empty password counts as a fill. The other completions and a cancel end the wait
    // too, but leave filled false, so the step fails instead of hanging.
    filled = !c.password.empty();
    end();
  }
  void completeOneTimeCodeRequest(nb_autofill::OneTimeCodeCredential) override { end(); }
  void completeAssertionRequest(nb_autofill::PasskeyAssertionCredential) override { end(); }
  void completeRegistrationRequest(nb_autofill::PasskeyRegistrationCredential) override { end(); }
  void completeExtensionConfigurationRequest() override { end(); }
  void cancelRequest(int) override { end(); }
  bool filled = false;
  bool ended = false;

 private:
  void end() {
    // quit() does nothing to a loop that is not running yet, so the flag records an ending that
    // came before exec().
    ended = true;
    loop_.quit();
  }
  QEventLoop& loop_;
};

void BM_AutoFillPasswordFill(benchmark::State& state) {
  auto& f = fixture();
  nb_autofill::PasswordIdentity identity;
  identity.service.identifier = "www.site5000.example";
  identity.user = "user5000";
  identity.recordIdentifier = f.someID;
  nb_autofill::CredentialRequest request;
  request.type = nb_autofill::RequestType::password;
  request.credentialIdentity = identity;
  nb_bench::alternate<std::micro>(
      state, {"bare_us", "library_us"},
      [&] { return bareRequest(f, [&] { return ex::get_item(f.core, f.someID); }); },
      [&] {
        QEventLoop loop;
        auto answer = std::make_shared<AutoFillRequest>(loop);
        nb_autofill::AutoFillEnvironment environment;
        environment.makeVault = [&f] { return f.service; };
        environment.services.secretKeys = std::make_shared<nb_kit_platform::InMemorySecretKeyStore>(
            nb_kit::SecretString("unused"));
        environment.services.recheck = f.recheck;
        // Made and destroyed inside the timed step, so library_us includes the controller's set-up
        // for each request, unlike the Safari handler, which is made once outside the loop.
        nb_autofill::CredentialProviderViewController controller(answer, std::move(environment));
        controller.prepareInterfaceToProvideCredential(request);
        // A fill whose every step was short may have ended already.
        if (!answer->ended) loop.exec();
        return answer->filled;
      });
}
BENCHMARK(BM_AutoFillPasswordFill)->Unit(benchmark::kMillisecond);

}  // namespace
