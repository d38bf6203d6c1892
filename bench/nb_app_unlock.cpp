// Unlocking a vault of 10,000 logins with 1 KiB notes through the application model, from the
// call until AppModel::items holds every item, against a bare Argon2id of the same cost in the
// same run (target: at most 60 ms beyond it). The model is the program's: the core-backed
// service on a SQLite file, the pool and the main thread's event loop.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>

#include <qcoro/qcorotask.h>

#include "logins_vault.hpp"
#include "nb_app/app_model.hpp"
#include "nb_crypto/kdf.hpp"
#include "nb_ffi/exported.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "qt_application.hpp"

namespace {

namespace ex = nb_ffi::exported;
using Clock = std::chrono::steady_clock;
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

void bareArgon2(const nb_crypto::KdfParams& params) {
  std::array<std::uint8_t, 32> out{};
  argon2id_hash_raw(params.t, params.m_kib, params.p, kMaster, std::strlen(kMaster),
                    params.salt.data(), params.salt.size(), out.data(), out.size());
  benchmark::DoNotOptimize(out);
}

// Alternates a bare Argon2id and a locked model's unlock; reports both and the unlock's time
// beyond the derivation.
void BM_UnlockTenThousandItems(benchmark::State& state) {
  static Fixture f;
  const auto params = nb_crypto::default_params();
  Clock::duration argon2{}, unlock{};
  for (auto _ : state) {
    f.lock();
    auto start = Clock::now();
    bareArgon2(params);
    argon2 += Clock::now() - start;
    start = Clock::now();
    const bool ok = f.unlock();
    unlock += Clock::now() - start;
    if (!ok) state.SkipWithError(f.model->errorMessage().value_or("items missing").c_str());
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["argon2_ms"] = ms(argon2);
  state.counters["unlock_ms"] = ms(unlock);
  state.counters["beyond_ms"] = ms(unlock) - ms(argon2);
  state.counters["ratio"] = ms(unlock) / ms(argon2);
}
BENCHMARK(BM_UnlockTenThousandItems)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
