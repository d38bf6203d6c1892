// Cold start of nimbrale to its unlock window against a bare Qt window program, both under the
// same X server in the same run: from spawn to the first map of a top-level window, seen by one
// X11 client watching the root (target: at most 1.5 times the bare window). A second reference,
// the bare window with a heading, a field and a button in Qt's default font, shows what any text
// costs. Run under xvfb-run.
// nimbrale starts on a locked vault of its own in a temporary home, with no keyring and no
// browser socket of the user's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "nb_ffi/exported.hpp"
#include "nimbrale_home.hpp"
#include "x_programs.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Spawns the program and waits for its window; the time to the map.
std::optional<Clock::duration> timeToWindow(nb_bench::MapWatcher& watcher,
                                            const std::string& program,
                                            const std::vector<std::string>& env) {
  watcher.drain();
  const auto start = Clock::now();
  nb_bench::Program p(program, {}, env);
  if (!p.running() || !watcher.waitForTopLevelMap()) return std::nullopt;
  return Clock::now() - start;
}

void BM_ColdStartToUnlockWindow(benchmark::State& state) {
  nb_bench::MapWatcher watcher;
  if (!watcher.ok()) return state.SkipWithError("no X server (run under xvfb-run)");
  // A locked vault with an account, where nimbrale looks for it.
  const nb_bench::NimbraleHome home;
  const std::vector<std::string> env = home.env();
  {
    auto core =
        nb_ffi::exported::open(home.vaultFile(fs::path(NB_NIMBRALE).parent_path()).string());
    if (!core || !*core) return state.SkipWithError("cannot make the vault");
    (void)nb_ffi::exported::create_account(**core, nb_base::SecretString("a master password"));
  }
  Clock::duration bare{}, text{}, app{};
  for (auto _ : state) {
    const auto b = timeToWindow(watcher, NB_BARE_WINDOW, env);
    const auto t = timeToWindow(watcher, NB_TEXT_WINDOW, env);
    const auto a = timeToWindow(watcher, NB_NIMBRALE, env);
    if (!a || !b || !t) return state.SkipWithError("a program showed no window");
    bare += *b;
    text += *t;
    app += *a;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["bare_ms"] = ms(bare);
  state.counters["text_ms"] = ms(text);
  state.counters["nimbrale_ms"] = ms(app);
  state.counters["ratio"] = ms(app) / ms(bare);
  state.counters["text_ratio"] = ms(text) / ms(bare);
}
BENCHMARK(BM_ColdStartToUnlockWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
