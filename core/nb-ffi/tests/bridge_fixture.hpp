// What the bridge's tests share: a clock they move by hand, a BrowserBridgeUi that records every
// callback, and a broker over the prepared, unlocked vault that the extension of
// bridge_extension.hpp pairs with and talks to frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/broker.hpp"
#include "bridge_extension.hpp"
#include "core_fixture.hpp"
#include "nb_ffi/browser_bridge.hpp"
#include "nb_test/temp_dir.hpp"

namespace nb_ffi::test {

using bridge::Broker;
using bridge::ConnState;
using nb_base::json::Value;

// The two times are separate fields: advance() moves both, while a test that sets one directly
// leaves the other where it was.
struct ManualClock {
  bridge::Clock::Instant now{};
  std::uint64_t unix = 1'700'000'000;
  // Both functions read the fields through `this` at each call, so a holder of the returned clock
  // sees later changes. This object must therefore stay in place for as long as that clock is
  // used.
  bridge::Clock clock() {
    return {[this] { return now; }, [this] { return unix; }};
  }
  // For example, advance(60s) from the initial state makes `unix` 1'700'000'060. A negative
  // duration moves both times back, as the unsigned addition wraps to a subtraction.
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
    // Pushed under the same lock as the request, so threads[i] is the thread that delivered
    // pairings[i].
    threads.push_back(std::this_thread::get_id());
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

  // Guards the fields below. They are public and read directly, so a test must hold this lock
  // while another thread may still call back.
  std::mutex mutex;
  std::vector<BrowserPairingRequest> pairings;
  std::vector<std::thread::id> threads;
  std::vector<BrowserSaveRequest> saves;
  std::vector<BrowserPasskeyRequest> passkeys;
  std::vector<std::string> settled;
  int activities = 0;
};

// A key store whose calls can be made to fail.
class FailingKeyStore : public MemoryPairingKeyStore {
 public:
  // Not atomic: change it only while no other thread can be calling the store.
  bool fail = false;
  std::expected<void, CoreError> save(std::string_view id,
                                      std::span<const std::uint8_t, 32> key) override {
    // Returns before the base class is reached, so a failed save leaves the stored keys as they
    // were.
    if (fail) return std::unexpected(CoreError::internal("keyring locked"));
    return MemoryPairingKeyStore::save(id, key);
  }
  std::expected<std::optional<SecretBytes>, CoreError> load(std::string_view id) override {
    // An error, not an empty optional. Keys saved earlier can be loaded again once `fail` is
    // cleared.
    if (fail) return std::unexpected(CoreError::internal("keyring locked"));
    return MemoryPairingKeyStore::load(id);
  }
};

// Binary mode keeps the bytes as stored. A file that can't be opened gives an empty string, just
// like an empty file.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BrokerTest : public testing::Test {
 protected:
  // The order matters: unlocking needs the seeded account, and the broker is built over the
  // unlocked core.
  void SetUp() override {
    prepared.seed(vault);
    core = prepared.unlocked(vault);
    broker = make_broker();
  }

  // Each call opens the pairing store again from the same file and key store, so a test can
  // replace the broker midway and see what persisted. Core, UI and clock are shared with the
  // earlier broker.
  std::unique_ptr<Broker> make_broker() {
    auto store = bridge::PairingStore::open(pairings_file(), keys);
    EXPECT_TRUE(store.has_value()) << store.error();
    return std::make_unique<Broker>(std::move(*store), core,
                                    std::make_shared<bridge::UiAdapter>(ui), clock.clock());
  }
  std::filesystem::path pairings_file() const { return dir / "browser-pairings.json"; }

  // One frame through the broker, as JSON text in and out.
  Json frame(ConnState& state, std::string_view text) {
    const auto value = nb_base::json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return Json::parse(bridge::write_sorted(broker->handle_frame(state, *value)).view());
  }
  // The reply's exact bytes.
  std::string frame_text(ConnState& state, std::string_view text) {
    // Copied into a string because the view points into a temporary that ends with this statement.
    return std::string(
        bridge::write_sorted(broker->handle_frame(state, nb_base::json::parse(text).value()))
            .view());
  }
  // Goes to the request handler directly, with no connection state, pairing or sealing involved.
  Json inner(const Json& body) {
    const auto value = nb_base::json::parse(body.dump());
    return Json::parse(bridge::write_sorted(broker->handle_request(value.value())).view());
  }

  // Pairs the extension through "pair_init" and the user's acceptance.
  void pair(ConnState& state, Extension& ext) {
    ext.started(frame(state, ext.pair_init()));
    // A failed ASSERT leaves only this helper; the calling code carries on.
    ASSERT_TRUE(broker->resolve_pairing(ext.pairing_id, true).has_value());
  }
  // Pairs and opens a session on the connection.
  void open(ConnState& state, Extension& ext) {
    pair(state, ext);
    const Json opened = frame(state, ext.open());
    // A reply without "t" compares as an empty string, so it fails here with its text printed,
    // before the extension takes it in.
    ASSERT_EQ(opened.value("t", ""), "opened") << opened;
    ext.opened(opened);
  }
  // One sealed request on the open session; its inner reply.
  Json ask(ConnState& state, Extension& ext, const Json& body) {
    // Needs open() first. The extension seals the body, the broker answers the frame, and the
    // extension unseals the answer.
    const auto reply = ext.open_reply(frame(state, ext.request(body)));
    EXPECT_TRUE(reply.has_value());
    // A reply that can't be unsealed gives a null Json after the recorded failure.
    return reply ? reply->at("body") : Json();
  }

  // Saves straight through the core, without the broker. Pass std::nullopt for an item with no
  // password field set.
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
  Vault vault{Backing::memory};
  const PreparedAccount& prepared = PreparedAccount::get();
  std::shared_ptr<VaultCore> core;
  std::shared_ptr<FailingKeyStore> keys = std::make_shared<FailingKeyStore>();
  std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
  ManualClock clock;
  // Declared last, so destroyed first: its clock functions point into `clock`, which must outlive
  // it.
  std::unique_ptr<Broker> broker;
};

}  // namespace nb_ffi::test
