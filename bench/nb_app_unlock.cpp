// Unlocking a vault of 10,000 logins with 1 KiB notes through the application model, from the
// call until AppModel::items holds every item, against a bare Argon2id of the same cost in the
// same run (target: at most 60 ms beyond it). The model is the program's: the core-backed
// service on a SQLite file, the pool and the main thread's event loop.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <qcoro/qcorotask.h>

#include "bare_argon2.hpp"
#include "logins_vault.hpp"
#include "nb_app/app_model.hpp"
#include "nb_crypto/kdf.hpp"
#include "nb_ffi/exported.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "paired.hpp"
#include "qt_application.hpp"

namespace {

namespace ex = nb_ffi::exported;
constexpr int kItems = 10000;
constexpr const char* kMaster = nb_bench::LoginsVault::kMaster;

struct Fixture {
  Fixture() {
    auto service = std::make_shared<nb_kit_core::CoreVaultService>(
        core, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), false);
    nb_app::AppModel::Environment e;
    e.sharedDefaults = std::make_shared<nb_kit::MemoryDefaults>();
    e.vaultOpenError = [] { return std::optional<nb_ffi::CoreError>(); };
    e.loadDeviceKey =
        []() -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
      return std::make_shared<nb_kit_platform::EphemeralDeviceKey>(
          "7f0c2a8e-4b4d-4e5f-8a9b-0c1d2e3f4a5b");
    };
    e.systemBus = QDBusConnection(QString("no bus"));
    e.sessionBus = QDBusConnection(QString("no bus"));
    e.keyringAvailable = [] { return false; };
    model = std::make_unique<nb_app::AppModel>(
        service, std::make_shared<nb_kit_platform::InMemorySecretKeyStore>(), recheck,
        std::make_shared<nb_kit::MemoryDefaults>(), std::move(e));
    while (!model->started())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  // Locked, with nothing listed.
  void lock() {
    model->lock(true);
    QCoro::waitFor(model->waitForPendingLock());
  }
  bool unlock() {
    QCoro::waitFor(model->unlock(nb_kit::SecretString(kMaster), secretKey));
    while (model->items().size() < kItems && !model->errorMessage())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return model->items().size() == kItems;
  }

  QApplication& app = nb_bench::application<QApplication>();
  nb_bench::LoginsVault vault{kItems};
  const ex::Core& core = vault.core;
  const nb_base::SecretString& secretKey = vault.secretKey;
  nb_kit::PasswordRecheck recheck{std::make_shared<nb_kit::MemoryDefaults>()};
  std::unique_ptr<nb_app::AppModel> model;
};

// Alternates a bare Argon2id and a locked model's unlock; reports both and the unlock's time
// beyond the derivation.
void BM_UnlockTenThousandItems(benchmark::State& state) {
  static Fixture f;
  const auto params = nb_crypto::default_params();
  nb_bench::alternate<std::milli>(
      state, {.reference = "argon2_ms", .measured = "unlock_ms", .beyond = "beyond_ms"},
      [&] { f.lock(); },
      [&] {
        nb_bench::bare_argon2(params, kMaster);
        return true;
      },
      [&] {
        if (f.unlock()) return true;
        state.SkipWithError(f.model->errorMessage().value_or("items missing").c_str());
        return false;
      });
}
BENCHMARK(BM_UnlockTenThousandItems)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
