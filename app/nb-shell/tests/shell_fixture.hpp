// What the shell's tests share: the design environment of the screen tests, and the application
// model over the in-memory service (no account, or the demonstration account unlocked), with
// in-memory key stores and defaults and no buses.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include "nb_app/app_model.hpp"
#include "nb_app_test/design_fixture.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_platform/key_stores.hpp"

namespace nb_shell_test {

// Turns the event loop until `done` holds (or long after it should have).
inline bool until(const std::function<bool()>& done) {
  for (int i = 0; i < 10000 && !done(); ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

template <class T>
T wait(nb_kit::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}
inline void wait(nb_kit::Task<void> task) {
  QCoro::waitFor(std::move(task));
}

class ShellFixture : public nb_app_test::DesignFixture {
 protected:
  ~ShellFixture() override {
    destroyWindows();
    model.reset();
    EXPECT_TRUE(until([&] { return !service || service.use_count() == 1; }))
        << "a task of the model never ended";
  }
  nb_app::AppModel& make(bool seeded) {
    service = std::make_shared<nb_kit_memory::MockVaultService>(seeded, localKeys, nullptr);
    nb_app::AppModel::Environment e;
    e.scheduler = &scheduler;
    e.clock = [this] { return now; };
    e.sharedDefaults = shared;
    e.vaultOpenError = [] { return std::optional<nb_ffi::CoreError>(); };
    e.loadDeviceKey =
        [this]() -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
      return deviceKey;
    };
    e.deviceName = [] { return std::string("test computer"); };
    e.systemBus = QDBusConnection(QString("no bus"));
    e.sessionBus = QDBusConnection(QString("no bus"));
    model =
        std::make_unique<nb_app::AppModel>(service, secretKeys, recheck, defaults, std::move(e));
    EXPECT_TRUE(until([&] { return model->started(); }));
    return *model;
  }

  std::shared_ptr<nb_kit::InMemoryLocalKeyStore> localKeys =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  std::shared_ptr<nb_kit_memory::MockVaultService> service;
  std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeys =
      std::make_shared<nb_kit_platform::InMemorySecretKeyStore>();
  std::shared_ptr<nb_kit::MemoryDefaults> defaults = std::make_shared<nb_kit::MemoryDefaults>();
  std::shared_ptr<nb_kit::MemoryDefaults> shared = std::make_shared<nb_kit::MemoryDefaults>();
  nb_kit::PasswordRecheck recheck{std::make_shared<nb_kit::MemoryDefaults>()};
  std::shared_ptr<nb_kit::DeviceKey> deviceKey =
      std::make_shared<nb_kit_platform::EphemeralDeviceKey>("7f0c2a8e-4b4d-4e5f-8a9b-0c1d2e3f4a5b");
  std::unique_ptr<nb_app::AppModel> model;
};

}  // namespace nb_shell_test
