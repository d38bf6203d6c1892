// Memory of nimbrale holding 10,000 logins (1 KiB notes) listed, against KeePassXC's window
// holding the same entries, both under one X server, each measured alone once settled: the
// proportional set size from smaps_rollup (target: at most 1 times KeePassXC's). nimbrale is
// bench_nimbrale_listed, the program's main window over makeModel() unlocked from standard
// input; KeePassXC opens a database that keepassxc-cli imported from the same entries, with
// --pw-stdin. Run by bench/nimbrale_memory.sh, which installs KeePassXC and starts Xvfb.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "many_logins.hpp"
#include "nb_ffi/exported.hpp"
#include "nimbrale_home.hpp"
#include "x_programs.hpp"

namespace {

namespace fs = std::filesystem;
namespace ex = nb_ffi::exported;
using namespace std::chrono_literals;
constexpr int kItems = 10000;
constexpr const char* kMaster = "correct horse battery staple";

// The PSS once it moved by less than 1% over two seconds (sampled every half second, at most a
// minute).
std::optional<long> settledPss(pid_t pid) {
  std::vector<long> samples;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    const auto pss = nb_bench::pssKiB(pid);
    if (!pss) return std::nullopt;
    samples.push_back(*pss);
    if (samples.size() >= 5) {
      const long first = samples[samples.size() - 5];
      if (std::abs(*pss - first) * 100 < first) return *pss;
    }
    std::this_thread::sleep_for(500ms);
  }
  return samples.empty() ? std::nullopt : std::optional(samples.back());
}

std::optional<long> nimbralePss(const nb_bench::NimbraleHome& home) {
  const fs::path vault = home.vaultFile(fs::path(NB_NIMBRALE_LISTED).parent_path());
  std::string secretKey;
  {
    auto core = ex::open(vault.string()).value().value();
    secretKey = std::string(
        ex::create_account(core, nb_base::SecretString(kMaster)).value().value().view());
    ex::import_commit(core, nb_bench::loginsCsv(kItems), nb_ffi::ImportFormat::csv(), {})
        .value()
        .value();
  }
  nb_bench::Program app(NB_NIMBRALE_LISTED, {std::to_string(kItems)}, home.env());
  app.input(std::string(kMaster) + "\n" + secretKey + "\n");
  if (app.line() != "listed") return std::nullopt;
  return settledPss(app.pid());
}

std::optional<long> keepassxcPss(const nb_test::TempDir& home) {
  const fs::path xml = home / "entries.xml", db = home / "entries.kdbx";
  std::ofstream(xml) << nb_bench::loginsKeePassXml(kItems);
  const std::vector<std::string> env = {
      "HOME=" + (home / "kpx").string(), "XDG_CONFIG_HOME=" + (home / "kpx/config").string(),
      "XDG_CACHE_HOME=" + (home / "kpx/cache").string(), "XDG_RUNTIME_DIR=" + home.path().string(),
      "QT_QPA_PLATFORM=xcb"};
  {
    nb_bench::Program import("keepassxc-cli", {"import", "-q", "-p", xml.string(), db.string()},
                             env);
    import.input(std::string(kMaster) + "\n" + kMaster + "\n");
    while (import.line()) {
    }
  }
  if (!fs::exists(db)) return std::nullopt;
  nb_bench::MapWatcher watcher;
  nb_bench::Program kpx("keepassxc", {"--pw-stdin", db.string()}, env);
  kpx.input(std::string(kMaster) + "\n");
  if (!watcher.waitForTopLevelMap()) return std::nullopt;
  return settledPss(kpx.pid());
}

void BM_ListedTenThousandItemsPss(benchmark::State& state) {
  if (!nb_bench::MapWatcher().ok()) return state.SkipWithError("no X server (run under xvfb-run)");
  for (auto _ : state) {
    nb_bench::NimbraleHome home;
    const auto app = nimbralePss(home);
    if (!app) return state.SkipWithError("nimbrale did not list the items");
    const auto kpx = keepassxcPss(home.dir);
    if (!kpx) return state.SkipWithError("KeePassXC did not open the database");
    state.counters["nimbrale_mib"] = static_cast<double>(*app) / 1024;
    state.counters["keepassxc_mib"] = static_cast<double>(*kpx) / 1024;
    state.counters["ratio"] = static_cast<double>(*app) / static_cast<double>(*kpx);
  }
}
BENCHMARK(BM_ListedTenThousandItemsPss)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
