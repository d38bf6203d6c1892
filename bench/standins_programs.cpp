// nimbrale-safari ("query") and nimbrale-autofill (a password fill, offscreen) as processes on a
// 10,000-login vault: the Secret Key and local unlock key in gnome-keyring, the stand-in polkit
// Authority answering yes (run it under kit/nb-kit-platform/tests/with_gnome_keyring.sh). The
// reference, in the same run: the start of an empty program linked as the two are, plus the bare
// open, unlock_with_local_key, items_for_url or get_item, and lock in this process.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdlib>

#include "many_logins.hpp"
#include "nb_ffi/exported.hpp"
#include "nb_kit_platform/key_stores.hpp"
#include "nb_test/program_run.hpp"
#include "nb_test/vault_home.hpp"
#include "paired.hpp"
#include "qt_application.hpp"

namespace {

namespace ex = nb_ffi::exported;
namespace boot = nb_kit_core::bootstrap;
constexpr int kItems = 10000;
constexpr const char* kPage = "https://www.site5000.example/account";

// ready turns true only on the constructor's last line; each early return leaves it false, and the
// benchmarks are then skipped. app is declared first, so that it exists before QCoro::waitFor runs
// an event loop.
struct Fixture {
  QCoreApplication& app = nb_bench::application<QCoreApplication>();
  nb_test::VaultHome home;
  std::string someID;
  nb_kit::SecretBytes localKey;
  bool ready = false;

  Fixture() {
    if (!std::getenv("NB_TEST_KEYRING") || !home.ready()) return;
    auto& vault = home.vault();
    if (!QCoro::waitFor(vault.importCommit(nb_bench::loginsCsv(kItems, false),
                                           nb_kit::ImportFormat::csv(),
                                           nb_kit::DuplicateHandling::skip)))
      return;
    auto found = QCoro::waitFor(vault.itemsForURL(kPage));
    if (!found || found->empty()) return;
    someID = found->front().id;
    QCoro::waitFor(vault.lock());
    const auto& keys = boot::sharedLocalUnlockKeyStore();
    // Read back from the keyring once, here, so the reference unlocks with a key it already holds
    // and its time includes no keyring access.
    auto key = nb_kit_platform::LocalUnlockKeyStore(keys.service, keys.accessGroup).load("bench");
    if (!key) return;
    localKey = std::move(*key);
    ready = true;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string runProgram(const char* program, const std::string& input,
                       const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> env = nb_test::VaultHome::env();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return nb_test::runProgram(program, input, std::move(env)).out;
}

template <class Read>
bool bareRequest(Fixture& f, Read read) {
  // Opens the vault anew on each call, as a program just started has to; a core kept open in the
  // fixture would leave that cost out of the reference.
  const auto core = ex::open(boot::vaultFileURL().string());
  if (!core || !*core) return false;
  const bool unlocked = ex::unlock_with_local_key(**core, f.localKey).value().has_value();
  auto answer = read(**core);
  benchmark::DoNotOptimize(answer);
  ex::lock(**core);
  return unlocked && answer.value().has_value();
}

// Alternates the reference and the program; reports both and their ratio.
template <class Read>
void alternate(benchmark::State& state, const char* program, const std::string& input,
               std::vector<std::string> extraEnv, const char* expected, Read read) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("needs gnome-keyring (run under with_gnome_keyring.sh)");
  nb_bench::alternate<std::milli>(
      state, {"reference_ms", "program_ms"},
      [&] {
        // The empty program's start counts as part of the reference: 5 ms for it and 20 ms for the
        // bare calls make 25, and a program taking 30 ms then has a ratio of 1.2.
        runProgram(NB_EMPTY_PROGRAM, "");
        return bareRequest(f, read);
      },
      [&] {
        const std::string out = runProgram(program, input, extraEnv);
        if (out.find(expected) != std::string::npos) return true;
        // The program's own output becomes the error text. It is set before returning false, as
        // the caller keeps an earlier reason over its general one.
        state.SkipWithError(out.c_str());
        return false;
      });
}

void BM_SafariQueryProcess(benchmark::State& state) {
  alternate(state, NB_SAFARI_PROGRAM, R"({"type":"query","origin":"https://www.site5000.example"})",
            {}, "\"identities\"",
            [](const ex::Core& core) { return ex::items_for_url(core, kPage); });
}
// Fixed at 20 iterations, each of which starts two processes, the empty program and the one
// measured, so 40 in a run.
BENCHMARK(BM_SafariQueryProcess)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AutoFillPasswordFillProcess(benchmark::State& state) {
  // When the fixture is not ready someID is empty; the input built from it is then never sent, as
  // alternate() returns first. The id goes into the JSON unescaped, so it must hold no quote or
  // backslash.
  auto& f = fixture();
  const std::string input =
      R"({"entry":"prepareInterfaceToProvideCredential","request":{"type":0,"identity":{"kind":"password","user":"user5000","serviceIdentifier":{"identifier":"www.site5000.example","type":"domain"},"recordIdentifier":")" +
      f.someID + R"("}}})";
  alternate(state, NB_AUTOFILL_PROGRAM, input, {"QT_QPA_PLATFORM=offscreen"},
            "\"complete\":\"password\"",
            [&f](const ex::Core& core) { return ex::get_item(core, f.someID); });
}
BENCHMARK(BM_AutoFillPasswordFillProcess)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
