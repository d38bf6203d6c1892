// What the application model's tests, and those of the screens' model over it, share: the in-memory
// vault service behind a steerable wrapper, in-memory key stores and defaults, a scheduler and a
// wall clock the test moves together, and a system authentication that says whether it is there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "nb_app/app_model.hpp"
#include "nb_app_test/scripted_prompter.hpp"
#include "nb_kit_memory/mock_sync_server.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_test/controlled_vault.hpp"

namespace nb_app::test {

using namespace std::chrono_literals;
using nb_kit::VaultError;
using K = nb_kit::VaultError::Kind;

// Defaults in memory that count the writes of each key.
class CountingDefaults final : public nb_kit::Defaults {
 public:
  std::optional<Value> object(std::string_view key) const override { return inner.object(key); }
  bool set(std::string_view key, Value value) override {
    ++writes[std::string(key)];
    return inner.set(key, std::move(value));
  }
  bool remove(std::string_view key) override {
    ++writes[std::string(key)];
    return inner.remove(key);
  }
  int written(const std::string& key) const {
    auto it = writes.find(key);
    return it == writes.end() ? 0 : it->second;
  }
  nb_kit::MemoryDefaults inner;
  std::map<std::string, int> writes;
};

class Authentication final : public nb_kit_platform::SystemAuthentication {
 public:
  nb_kit_platform::Authorization authenticate() override {
    return there ? nb_kit_platform::Authorization::authorized
                 : nb_kit_platform::Authorization::unavailable;
  }
  bool available() override { return there; }
  std::atomic<bool> there{true};
};

// A Secret Key store that cannot keep anything.
class BrokenSecretKeys final : public nb_kit_platform::SecretKeyStoring {
 public:
  std::expected<void, nb_kit::StoreError> save(std::string_view) override {
    return std::unexpected(nb_kit::StoreError::keychain(nb_kit_platform::status::notAvailable));
  }
  std::optional<nb_kit::SecretString> load() override { return std::nullopt; }
  void deleteKey() override {}
};

inline const std::string kPassword = "quietly lemon parsnip";
inline const std::string kSecretKey = "N1-T7PX2M-9QHRC-W4NDB-6ZHVS-E3YJA-5";
inline const std::string kNewKey = "N1-DEMO22-22222-22222-22222-22222-2";
// Pins as spkiPin() gives them: the base64 of 32 bytes.
inline const std::string kPinA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
inline const std::string kPinB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=";

class ModelTest : public testing::Test {
 protected:
  // The tasks the model left running (a reload after an unlock, say) end on the event loop once
  // it is gone, so that no coroutine frame, nor the service it holds, outlives the test.
  ~ModelTest() override {
    model.reset();
    EXPECT_TRUE(waitFor([&] { return !vault || vault.use_count() == 1; }))
        << "a task of the model never ended";
  }
  nb_kit::Date now() const {
    return base + std::chrono::duration_cast<std::chrono::system_clock::duration>(scheduler.now());
  }
  AppModel::Environment environment() {
    AppModel::Environment e;
    e.scheduler = &scheduler;
    e.clock = [this] { return now(); };
    e.sharedDefaults = shared;
    e.vaultOpenError = [this] { return openError; };
    e.loadDeviceKey =
        [this]() -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
      ++keyLoads;
      return deviceKey;
    };
    e.deviceName = [this] { return deviceName; };
    e.authentication = authentication;
    e.systemBus = QDBusConnection(QString("no bus"));
    e.sessionBus = QDBusConnection(QString("no bus"));
    return e;
  }
  // The model over a service with no account, or the demonstration account (unlocked).
  AppModel& make(bool seeded = false) {
    mock = std::make_shared<nb_kit_memory::MockVaultService>(seeded, localKeys, server);
    vault = std::make_shared<nb_kit_test::ControlledVault>(mock);
    return start(environment());
  }
  AppModel& start(AppModel::Environment e) {
    model = std::make_unique<AppModel>(vault, secretKeys, recheck, defaults, std::move(e));
    EXPECT_TRUE(waitFor([&] { return model->started(); }));
    return *model;
  }
  // Runs the task to its end, the event loop turning meanwhile.
  template <class T>
  static T run(nb_kit::Task<T> task) {
    return QCoro::waitFor(std::move(task));
  }
  static void run(nb_kit::Task<void> task) { QCoro::waitFor(std::move(task)); }
  void advance(std::chrono::seconds by) {
    // A second at a time, the loop turning, so that tasks woken on the way run at their time.
    for (std::chrono::seconds i{0}; i < by; ++i) {
      scheduler.advance(1s);
      QCoreApplication::processEvents();
    }
  }
  // The demonstration account, locked, its Secret Key stored.
  AppModel& lockedAccount() {
    auto& m = make(true);
    (void)secretKeys->save(kSecretKey);
    m.lock(false);
    run(m.waitForPendingLock());
    return m;
  }

  nb_kit_platform::ManualScheduler scheduler;
  const nb_kit::Date base = nb_kit::Date(std::chrono::seconds(1'800'000'000));
  std::shared_ptr<nb_kit_memory::MockSyncServer> server;
  std::shared_ptr<nb_kit::InMemoryLocalKeyStore> localKeys =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  std::shared_ptr<nb_kit_memory::MockVaultService> mock;
  std::shared_ptr<nb_kit_test::ControlledVault> vault;
  std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeys =
      std::make_shared<nb_kit_platform::InMemorySecretKeyStore>();
  std::shared_ptr<CountingDefaults> defaults = std::make_shared<CountingDefaults>();
  std::shared_ptr<CountingDefaults> shared = std::make_shared<CountingDefaults>();
  nb_kit::PasswordRecheck recheck{std::make_shared<nb_kit::MemoryDefaults>()};
  std::shared_ptr<Authentication> authentication = std::make_shared<Authentication>();
  std::optional<nb_ffi::CoreError> openError;
  std::shared_ptr<nb_kit::DeviceKey> deviceKey =
      std::make_shared<nb_kit_platform::EphemeralDeviceKey>("7f0c2a8e-4b4d-4e5f-8a9b-0c1d2e3f4a5b");
  std::string deviceName = "test computer";
  int keyLoads = 0;
  std::unique_ptr<AppModel> model;
};

}  // namespace nb_app::test
