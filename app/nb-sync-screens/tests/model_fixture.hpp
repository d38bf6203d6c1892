// The sync screens over a real application model: the in-memory service behind a steerable
// wrapper, on an in-memory server, with in-memory keys and defaults and a clock the test moves.
#pragma once

#include <memory>

#include <QApplication>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "nb_app/app_model.hpp"
#include "nb_app_test/design_fixture.hpp"
#include "nb_kit_memory/mock_sync_server.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_test/controlled_vault.hpp"
#include "scripted_model.hpp"

namespace nb_sync_screens {

class ModelFixture : public nb_app_test::DesignFixture {
 protected:
  ModelFixture() {
    nb_app::AppModel::Environment e;
    e.scheduler = &scheduler;
    e.clock = [this] { return now; };
    e.sharedDefaults = std::make_shared<nb_kit::MemoryDefaults>();
    e.vaultOpenError = [] { return std::optional<nb_ffi::CoreError>(); };
    e.loadDeviceKey =
        [this]() -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
      return deviceKey;
    };
    e.deviceName = [] { return std::string("test computer"); };
    e.systemBus = QDBusConnection(QString("no bus"));
    e.sessionBus = QDBusConnection(QString("no bus"));
    model = std::make_unique<nb_app::AppModel>(vault, secretKeys, recheck, defaults, std::move(e));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->started(); }));
    // What the onboarding screens' pending-approval content reads: this device's key.
    screenModel.fingerprint = nb_kit::fingerprint(*deviceKey);
    screenContext.model = &screenModel;
    screenContext.hostName = "test computer";
  }
  ~ModelFixture() override {
    // The screens refer to the model and hold the service.
    destroyWindows();
    // What a sign-in leaves running ends first: the sync it asked for, and the check of this
    // device's key, which reloads the key (off the main thread) when the service's differs.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      if (model->sync().isSyncing()) return false;
      const auto held = run(memory->deviceKeyFingerprint());
      return !held || (model->deviceKey() && *held == nb_kit::fingerprint(*model->deviceKey()));
    }));
    model.reset();
    // The tasks the model left running end on the event loop before the test does.
    EXPECT_TRUE(QTest::qWaitFor([&] { return vault.use_count() == 1; }));
  }
  static void settle() {
    for (int i = 0; i < 5; ++i)
      QApplication::processEvents();
  }
  template <class T>
  static T run(nb_kit::Task<T> task) {
    return QCoro::waitFor(std::move(task));
  }
  static void run(nb_kit::Task<void> task) { QCoro::waitFor(std::move(task)); }

  std::shared_ptr<nb_kit_memory::MockSyncServer> server =
      nb_kit_memory::MockSyncServer::create("NB-SETUP-1");
  std::shared_ptr<nb_kit_memory::MockVaultService> memory =
      std::make_shared<nb_kit_memory::MockVaultService>(
          true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), server);
  std::shared_ptr<nb_kit_test::ControlledVault> vault =
      std::make_shared<nb_kit_test::ControlledVault>(memory);
  std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeys =
      std::make_shared<nb_kit_platform::InMemorySecretKeyStore>();
  std::shared_ptr<nb_kit::MemoryDefaults> defaults = std::make_shared<nb_kit::MemoryDefaults>();
  nb_kit::PasswordRecheck recheck{std::make_shared<nb_kit::MemoryDefaults>()};
  std::shared_ptr<nb_kit::DeviceKey> deviceKey =
      std::make_shared<nb_kit_platform::EphemeralDeviceKey>("7f0c2a8e-4b4d-4e5f-8a9b-0c1d2e3f4a5b");
  std::unique_ptr<nb_app::AppModel> model;
  nb_screens_test::ScriptedModel screenModel;
  nb_screens::ScreenContext screenContext;
};

}  // namespace nb_sync_screens
