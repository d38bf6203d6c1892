// What a sync trigger costs the controller: requests that arrive during a running pass, and
// local changes within the save delay, over a service whose pass the benchmark holds open.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "nb_kit_flows/sync_controller.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_test/controlled_vault.hpp"

namespace {

using namespace std::chrono_literals;
using Trigger = nb_kit_flows::SyncController::Trigger;

struct Setup {
  Setup() {
    vault->answerAlways("isLoggedIn", true);
    vault->answerAlways("syncNow", nb_kit::SyncReport{});
    vault->answerAlways("listDevices", std::vector<nb_kit::DeviceInfo>{});
  }
  nb_kit_platform::ManualScheduler scheduler;
  std::shared_ptr<nb_kit_test::ControlledVault> vault =
      std::make_shared<nb_kit_test::ControlledVault>(
          std::make_shared<nb_kit_memory::MockVaultService>(
              true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr));
  nb_kit_flows::SyncController controller{
      vault, std::make_shared<nb_kit::MemoryDefaults>(), 2s, 900s, nullptr, scheduler};
};

// 1,000 requests of mixed triggers while a pass runs: one more pass, whatever their number.
void BM_RequestsDuringAHeldPass(benchmark::State& state) {
  constexpr Trigger kTriggers[] = {Trigger::foreground, Trigger::localChange, Trigger::timer,
                                   Trigger::manual, Trigger::unlock};
  for (auto _ : state) {
    state.PauseTiming();
    Setup s;
    s.vault->hold("syncNow");
    s.controller.vaultDidUnlock();
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i)
      s.controller.request(kTriggers[i % 5]);
    state.PauseTiming();
    s.vault->release("syncNow");
    if (s.vault->count("syncNow") != 2) state.SkipWithError("not exactly one pass queued");
    s.controller.vaultDidLock();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RequestsDuringAHeldPass);

// 1,000 local changes within the save delay: one sync, a save delay after the last.
void BM_LocalChangesWithinTheSaveDelay(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Setup s;
    s.controller.vaultDidUnlock();  // its own unlock pass
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i)
      s.controller.localChangeDidHappen();
    state.PauseTiming();
    s.scheduler.advance(2s);
    if (s.vault->count("syncNow") != 2) state.SkipWithError("not exactly one sync for the burst");
    s.controller.vaultDidLock();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LocalChangesWithinTheSaveDelay);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
