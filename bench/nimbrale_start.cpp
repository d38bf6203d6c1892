// Cold start of nimbrale to its unlock window against a bare Qt window program, both under the
// same X server in the same run: from spawn to the first map of a top-level window, seen by one
// X11 client watching the root (target: at most 1.5 times the bare window). Run under xvfb-run.
// nimbrale starts on a locked vault of its own in a temporary home, with no keyring and no
// browser socket of the user's.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nb_ffi/exported.hpp"
#include "nb_kit_core/bootstrap.hpp"
#include "nb_test/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Watches the root window for windows mapped on it.
class MapWatcher {
 public:
  MapWatcher() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_request_check(connection_, xcb_change_window_attributes_checked(connection_, root_,
                                                                        XCB_CW_EVENT_MASK, &mask));
    ok_ = true;
  }
  ~MapWatcher() { xcb_disconnect(connection_); }
  bool ok() const { return ok_; }
  // Blocks until a window that is no pop-up is mapped on the root.
  bool waitForTopLevelMap() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
      const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                          !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
      std::free(event);
      if (mapped) return true;
    }
    return false;
  }
  void drain() {
    xcb_flush(connection_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
      std::free(event);
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  bool ok_ = false;
};

// Spawns the program, waits for its window, then ends it; the time to the map.
std::optional<Clock::duration> timeToWindow(MapWatcher& watcher, const std::string& program,
                                            const std::vector<std::string>& env) {
  watcher.drain();
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e)
    vars.emplace_back(*e);
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& v : vars)
    envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return {};
  const bool mapped = watcher.waitForTopLevelMap();
  const auto elapsed = Clock::now() - start;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!mapped) return {};
  return elapsed;
}

void BM_ColdStartToUnlockWindow(benchmark::State& state) {
  MapWatcher watcher;
  if (!watcher.ok()) return state.SkipWithError("no X server (run under xvfb-run)");
  nb_test::TempDir home;
  const std::vector<std::string> env = {
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_RUNTIME_DIR=" + home.path().string(),
      "NIMBRALE_IPC_DIR=" + (home / "ipc").string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string(),
      "QT_QPA_PLATFORM=xcb"};
  // A locked vault with an account, where nimbrale looks for it.
  const auto places = nb_kit_core::bootstrap::locate(
      {(home / "data").string(), (home / "config").string(), home.path().string(),
       fs::path(NB_NIMBRALE).parent_path().string()});
  fs::create_directories(*places.container / "Vault");
  {
    auto core = nb_ffi::exported::open((*places.container / "Vault" / "vault.sqlite").string());
    if (!core || !*core) return state.SkipWithError("cannot make the vault");
    (void)nb_ffi::exported::create_account(**core, nb_base::SecretString("a master password"));
  }
  Clock::duration bare{}, app{};
  for (auto _ : state) {
    const auto b = timeToWindow(watcher, NB_BARE_WINDOW, env);
    const auto a = timeToWindow(watcher, NB_NIMBRALE, env);
    if (!a || !b) return state.SkipWithError("a program showed no window");
    bare += *b;
    app += *a;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["bare_ms"] = ms(bare);
  state.counters["nimbrale_ms"] = ms(app);
  state.counters["ratio"] = ms(app) / ms(bare);
}
BENCHMARK(BM_ColdStartToUnlockWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
