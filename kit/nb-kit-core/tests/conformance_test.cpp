// The VaultService conformance suite over the core-backed service: two devices, each a real
// SQLite vault in a private directory, on the loopback test sync server, with software P-256
// device keys that the server verifies.
#include <condition_variable>
#include <mutex>

#include "conformance.hpp"
#include "nb_kit_core/background.hpp"
#include "service_fixture.hpp"

namespace nb_kit_core::test {
namespace {

// A request held on the server's thread until release().
class ServerHold final : public nb_kit_conformance::Hold {
 public:
  // The callback captures the shared state and not `this`, so the mutex and the flags stay alive
  // on the server's thread even if the hold is destroyed while that thread is still leaving the
  // wait.
  ServerHold(nb_test::SyncServer& server, const std::string& method, const std::string& path)
      : state_(std::make_shared<State>()) {
    server.hold(method, path, [state = state_] {
      std::unique_lock lock(state->mutex);
      state->reached = true;
      state->changed.notify_all();
      // Waiting gives up the mutex, so reached() and release() can take it. If release() came
      // before the request, the predicate is already true and the request passes without a stop.
      state->changed.wait(lock, [&] { return state->released; });
    });
  }
  // A test that ends early would otherwise leave the server's thread waiting forever.
  ~ServerHold() override { release(); }

  QCoro::Task<> reached() override {
    // The wait blocks its thread, so it is handed to onPool and the coroutine awaits the end of
    // it. If the request has already arrived, it returns at once.
    return awaited(onPool([state = state_] {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] { return state->reached; });
    }));
  }
  void release() override {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    // Serves both flags, so the waiters check their own predicate and the signals use notify_all.
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

class CoreWorld final : public nb_kit_conformance::World {
 public:
  nb_kit::VaultService& first() override { return *first_; }
  nb_kit::VaultService& second() override { return *second_; }
  nb_kit::InMemoryLocalKeyStore& firstKeys() override { return *firstKeys_; }
  std::string serverURL() override { return server_.base_url(); }
  std::string setupToken() override { return server_.setup_token(); }
  std::shared_ptr<nb_kit::DeviceKey> newDeviceKey() override {
    return std::make_shared<TestDeviceKey>();
  }
  // A sync run asks for the account's vaults first.
  std::unique_ptr<nb_kit_conformance::Hold> holdNextSync() override {
    return std::make_unique<ServerHold>(server_, "GET", "/v1/vaults");
  }
  // The rendezvous is the one the joining device opened.
  std::unique_ptr<nb_kit_conformance::Hold> holdNextJoinPoll() override {
    // The path is fixed when this is called, so the joining device must have opened its rendezvous
    // before; with none open, the hold is set on the bare "/v1/join/".
    const auto open = server_.rendezvous();
    return std::make_unique<ServerHold>(server_, "GET",
                                        "/v1/join/" + (open.empty() ? "" : open.front()));
  }

 private:
  static ex::Core openIn(const nb_test::TempDir& dir) {
    auto opened = ex::open((dir / "vault.sqlite").string());
    // The outer result tells whether the call itself went through, the inner one whether the core
    // opened the vault. This runs in member initializers, where a gtest ASSERT cannot return,
    // hence the exception.
    if (!opened || !*opened) throw std::runtime_error("cannot open the test vault");
    return std::move(**opened);
  }

  // The order of these members matters: the directories and firstKeys_ must exist before the
  // services built from them, and destruction in reverse closes both services before their
  // directories and the server go.
  nb_test::SyncServer server_;
  nb_test::TempDir firstDir_;
  nb_test::TempDir secondDir_;
  std::shared_ptr<nb_kit::InMemoryLocalKeyStore> firstKeys_ =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  std::unique_ptr<CoreVaultService> first_ =
      std::make_unique<CoreVaultService>(openIn(firstDir_), firstKeys_, false);
  std::unique_ptr<CoreVaultService> second_ = std::make_unique<CoreVaultService>(
      openIn(secondDir_), std::make_shared<nb_kit::InMemoryLocalKeyStore>(), false);
};

using nb_kit_conformance::VaultServiceConformance;
// The factory builds a new CoreWorld on each call, so vaults, keys and server state do not carry
// over from one world to the next.
INSTANTIATE_TEST_SUITE_P(
    Core, VaultServiceConformance,
    testing::Values(nb_kit_conformance::Target{
        .name = "core",
        .make = [] { return std::make_unique<CoreWorld>(); },
        .expect = {.shortPasswordMessage = "invalid master password must be at least 10 characters",
                   .subdomainMatches = true,
                   .totpRefusesBadSecret = true,
                   .spkiPinRefusesNonCertificate = true,
                   .staleKeyDropped = true,
                   .joinCancelledMessage = "join was cancelled",
                   .wrongSetupTokenStatus = 403}}),
    nb_kit_conformance::targetName);

}  // namespace
}  // namespace nb_kit_core::test
