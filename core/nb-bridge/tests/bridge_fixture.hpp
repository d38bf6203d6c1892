// What the bridge's tests share: a clock they move by hand, a BrowserBridgeUi that records every
// callback, and a broker over an unlocked vault in memory that the extension of
// nb_test/browser_extension.hpp pairs with and talks to frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broker.hpp"
#include "hub.hpp"
#include "nb_bridge/browser_bridge.hpp"
#include "nb_ffi/vault_core.hpp"
#include "nb_test/browser_extension.hpp"
#include "nb_test/ok.hpp"
#include "nb_test/temp_dir.hpp"

namespace nb_bridge::test {

using namespace nb_test::extension;
using namespace nb_ffi;
namespace bridge = nb_bridge;
using bridge::Broker;
using bridge::ConnState;
using nb_base::Uuid;
using nb_base::json::Value;
using nb_bridge::CoreError;
using nb_bridge::CoreResult;

using nb_test::ok;

// A new account in a vault of its own, unlocked, with a local unlock key to unlock it again
// without deriving keys.
struct Account {
  std::shared_ptr<VaultCore> core = VaultCore::new_in_memory();
  SecretBytes luk;
  Account() {
    ok(core->create_account(SecretString("correct horse battery")));
    luk = ok(core->enable_local_unlock());
  }
};

struct ManualClock {
  bridge::BrokerClock::Instant now{};
  std::uint64_t unix = 1'700'000'000;
  bridge::BrokerClock clock() {
    return {[this] { return now; }, [this] { return unix; }};
  }
  void advance(std::chrono::seconds s) {
    now += s;
    unix += static_cast<std::uint64_t>(s.count());
  }
};

class RecordingUi : public BrowserBridgeUi {
 public:
  void pairing_requested(BrowserPairingRequest request) override {
    std::lock_guard lock(mutex);
    pairings.push_back(std::move(request));
    threads.push_back(std::this_thread::get_id());
    prompted.notify_all();
  }
  // The n-th pairing prompt, once it came (a prompt held back comes a moment later).
  BrowserPairingRequest pairing_prompt(std::size_t n) {
    std::unique_lock lock(mutex);
    if (!prompted.wait_for(lock, std::chrono::seconds(20), [&] { return pairings.size() >= n; }))
      throw std::runtime_error("no pairing prompt " + std::to_string(n));
    return pairings[n - 1];
  }
  void save_requested(BrowserSaveRequest request) override {
    std::lock_guard lock(mutex);
    saves.push_back(std::move(request));
  }
  void passkey_requested(BrowserPasskeyRequest request) override {
    std::lock_guard lock(mutex);
    passkeys.push_back(std::move(request));
  }
  void passkey_settled(std::string id) override {
    std::lock_guard lock(mutex);
    settled.push_back(std::move(id));
  }
  void activity() override {
    std::lock_guard lock(mutex);
    ++activities;
  }

  std::mutex mutex;
  std::condition_variable prompted;
  std::vector<BrowserPairingRequest> pairings;
  std::vector<std::thread::id> threads;
  std::vector<BrowserSaveRequest> saves;
  std::vector<BrowserPasskeyRequest> passkeys;
  std::vector<std::string> settled;
  int activities = 0;
};

// A prompt that holds its connection's thread until the test lets it go.
class BlockingUi : public RecordingUi {
 public:
  void pairing_requested(BrowserPairingRequest request) override {
    {
      std::unique_lock lock(gate);
      entered = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    RecordingUi::pairing_requested(std::move(request));
  }
  void wait_entered() {
    std::unique_lock lock(gate);
    changed.wait(lock, [&] { return entered; });
  }
  void release() {
    {
      std::lock_guard lock(gate);
      released = true;
    }
    changed.notify_all();
  }
  std::mutex gate;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};

// A key store whose calls can be made to fail.
class FailingKeyStore : public MemoryPairingKeyStore {
 public:
  bool fail = false;
  std::expected<void, CoreError> save(std::string_view id,
                                      std::span<const std::uint8_t, 32> key) override {
    if (fail) return std::unexpected(CoreError::internal("keyring locked"));
    return MemoryPairingKeyStore::save(id, key);
  }
  std::expected<std::optional<SecretBytes>, CoreError> load(std::string_view id) override {
    if (fail) return std::unexpected(CoreError::internal("keyring locked"));
    return MemoryPairingKeyStore::load(id);
  }
};

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An unlocked account in a vault of its own, a recording UI, a key store and a temporary
// directory for the socket and the pairings file.
class BridgeTest : public testing::Test {
 protected:
  // A stopped bridge's threads end by themselves, the last one removing the socket file: the
  // directory goes only after them, or its removal races that one.
  ~BridgeTest() override {
    for (const auto& hub : hubs_)
      EXPECT_TRUE(hub->wait_idle(std::chrono::seconds(10))) << "a bridge's threads still run";
  }
  std::filesystem::path ipc() const { return dir / "ipc"; }
  std::filesystem::path pairings_file() const { return dir / "browser-pairings.json"; }
  // A bridge the test started, whose threads the directory must outlive.
  void watch(const BrowserBridge& bridge) { hubs_.push_back(bridge::Access::hub(bridge)); }
  CoreResult<std::shared_ptr<BrowserBridge>> start() {
    auto bridge = BrowserBridge::start(core, ipc().string(), pairings_file().string(), ui, keys);
    if (bridge) watch(**bridge);
    return bridge;
  }
  std::shared_ptr<BrowserBridge> started() {
    auto bridge = start();
    if (!bridge) throw std::runtime_error(bridge.error().to_string());
    return std::move(*bridge);
  }

  // One frame to the bridge, by whatever way the test reaches it; the reply.
  using Ask = std::function<Json(std::string_view)>;
  // Pairs the extension (the application accepting) and opens a session.
  static void open_through(const Ask& ask, const std::function<bool(const std::string&)>& accept,
                           Extension& ext) {
    ext.started(ask(ext.pair_init()));
    ASSERT_TRUE(accept(ext.pairing_id));
    const Json opened = ask(ext.open());
    ASSERT_EQ(opened.value("t", ""), "opened") << opened;
    ext.opened(opened);
  }

  std::string add_login(std::string title, std::string url, std::string username,
                        std::optional<std::string> password = "hunter22") {
    ItemDto item;
    item.title = std::move(title);
    item.urls = {std::move(url)};
    item.username = std::move(username);
    if (password) item.password = SecretString(*password);
    return ok(core->save_item(std::move(item)));
  }

  nb_test::TempDir dir;
  Account prepared;
  std::shared_ptr<VaultCore> core = prepared.core;
  std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
  std::shared_ptr<FailingKeyStore> keys = std::make_shared<FailingKeyStore>();

 private:
  std::vector<std::shared_ptr<bridge::ConnectionHub>> hubs_;
};

// A broker alone, on a clock the test moves, fed frames without a socket.
class BrokerTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    broker = make_broker();
  }

  std::unique_ptr<Broker> make_broker() {
    auto store = bridge::PairingStore::open(pairings_file(), keys);
    EXPECT_TRUE(store.has_value()) << store.error();
    return std::make_unique<Broker>(std::move(*store), core,
                                    std::make_shared<bridge::UiAdapter>(ui), clock.clock());
  }

  // One frame through the broker, as JSON text in and out. A pairing prompt the connection
  // then owes comes once it is due, as the connection's thread makes it.
  Json frame(ConnState& state, std::string_view text) {
    return Json::parse(frame_text(state, text));
  }
  // The reply's exact bytes.
  std::string frame_text(ConnState& state, std::string_view text) {
    const auto value = nb_base::json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    std::string reply(bridge::write_sorted(broker->handle_frame(state, value.value())).view());
    if (const auto due = broker->prompt_due(state)) {
      clock.now = std::max(clock.now, *due);
      broker->deliver_prompt(state);
    }
    return reply;
  }
  Json inner(const Json& body) {
    const auto value = nb_base::json::parse(body.dump());
    return Json::parse(bridge::write_sorted(broker->handle_request(value.value())).view());
  }

  // Pairs and opens a session on the connection.
  void open(ConnState& state, Extension& ext) {
    open_through(
        [&](std::string_view f) { return frame(state, f); },
        [&](const std::string& id) { return broker->resolve_pairing(id, true).has_value(); }, ext);
  }
  ManualClock clock;
  std::unique_ptr<Broker> broker;
};

}  // namespace nb_bridge::test
