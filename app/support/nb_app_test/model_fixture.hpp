// What the windows' and screens' tests over the real application model share: the design
// fixture's clock and scheduler, no buses, one device key, and the stores that stand for the
// keyring and the settings files.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <QDBusConnection>

#include <qcoro/qcorotask.h>

#include "nb_app/app_model.hpp"
#include "nb_app_test/design_fixture.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit/password_recheck.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_platform/key_stores.hpp"

namespace nb_app_test {

class ModelFixture : public DesignFixture {
 protected:
  nb_app::AppModel::Environment environment() {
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
    return e;
  }
  std::unique_ptr<nb_app::AppModel> makeModel(std::shared_ptr<nb_kit::VaultService> service) {
    return std::make_unique<nb_app::AppModel>(std::move(service), secretKeys, recheck, defaults,
                                              environment());
  }

  // Runs the task to its end, the event loop turning meanwhile.
  template <class T>
  static T run(nb_kit::Task<T> task) {
    return QCoro::waitFor(std::move(task));
  }
  static void run(nb_kit::Task<void> task) { QCoro::waitFor(std::move(task)); }

  std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeys =
      std::make_shared<nb_kit_platform::InMemorySecretKeyStore>();
  nb_kit::PasswordRecheck recheck{std::make_shared<nb_kit::MemoryDefaults>()};
  std::shared_ptr<nb_kit::MemoryDefaults> defaults = std::make_shared<nb_kit::MemoryDefaults>();
  std::shared_ptr<nb_kit::MemoryDefaults> shared = std::make_shared<nb_kit::MemoryDefaults>();
  std::shared_ptr<nb_kit::DeviceKey> deviceKey =
      std::make_shared<nb_kit_platform::EphemeralDeviceKey>("7f0c2a8e-4b4d-4e5f-8a9b-0c1d2e3f4a5b");
};

}  // namespace nb_app_test
