// The native-messaging host started the way a browser starts it: a child process whose standard
// input and output are pipes the test holds, with no environment but the one the test gives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_ipc/frame.hpp"

namespace nb_test {

struct HostOptions {
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // "NAME=value" entries; browsers pass none of their own
  std::filesystem::path program = NB_NMH_PROGRAM;
  std::vector<int> closed = {};  // standard descriptors the host starts without
};

class HostProcess {
 public:
  explicit HostProcess(HostOptions options);
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  // Kills the host if it is still running.
  ~HostProcess();

  // Writes raw bytes to the host's standard input; false once the host stopped reading.
  bool write(std::string_view bytes);
  bool send(std::string_view payload) { return write(nb_ipc::framed(payload)); }
  // The next reply frame's payload; nothing at the end of the output or after `wait`.
  std::optional<std::string> read_frame(std::chrono::milliseconds wait = std::chrono::seconds(20));
  // One round trip.
  std::optional<std::string> ask(std::string_view payload) {
    return send(payload) ? read_frame() : std::nullopt;
  }

  void close_stdin();
  // The browser stops reading the host's replies.
  void close_stdout();
  // Everything left on standard output until the host closes it.
  std::string rest_of_stdout();
  // Waits for the host to end: its exit status, or 128 + the signal that ended it.
  int wait();
  // What the host wrote to standard error (complete once it has ended).
  std::string stderr_text();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::optional<int> status_;
  std::string stderr_text_;
};

}  // namespace nb_test
