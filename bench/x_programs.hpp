// What the application's whole-program benchmarks share: a watcher of the X server's root for
// mapped top-level windows, and programs spawned with extra environment and piped standard
// streams. Run under xvfb-run.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace nb_bench {

class MapWatcher {
 public:
  MapWatcher() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    ok_ =
        xcb_request_check(connection_, xcb_change_window_attributes_checked(
                                           connection_, root, XCB_CW_EVENT_MASK, &mask)) == nullptr;
  }
  ~MapWatcher() { xcb_disconnect(connection_); }
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;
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
  // Forgets the events so far.
  void drain() {
    xcb_flush(connection_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
      std::free(event);
  }

 private:
  xcb_connection_t* connection_;
  bool ok_ = false;
};

// A program with the environment of this one plus `env`, its standard input and output piped
// to us; ended (killed, then reaped) with the object.
class Program {
 public:
  Program(const std::string& path, std::vector<std::string> args,
          const std::vector<std::string>& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e)
      vars.emplace_back(*e);
    vars.insert(vars.end(), env.begin(), env.end());
    args.insert(args.begin(), path);
    std::vector<char*> argv, envp;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : vars)
      envp.push_back(v.data());
    envp.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    if (::posix_spawnp(&pid_, path.c_str(), &files, nullptr, argv.data(), envp.data()) != 0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&files);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Program() {
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Writes `text` to its standard input and closes it.
  void input(const std::string& text) {
    (void)!::write(stdin_, text.data(), text.size());
    ::close(stdin_);
    stdin_ = -1;
  }
  // The next line it writes; nothing once it closed its output.
  std::optional<std::string> line() {
    std::string text;
    char c = 0;
    while (::read(stdout_, &c, 1) == 1) {
      if (c == '\n') return text;
      text += c;
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  int stdout_ = -1;
};

// The proportional set size of a process in KiB, from smaps_rollup; nothing once it is gone.
inline std::optional<long> pssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Pss:")) return std::stol(line.substr(4));
  }
  return std::nullopt;
}

}  // namespace nb_bench
