// An owned descriptor that closes itself, and the system-error shorthand of the module.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <expected>
#include <utility>

#include "nb_ipc/error.hpp"

namespace nb_ipc {

class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The error of the system call that just failed.
inline std::unexpected<IpcError> last_os_error() {
  return std::unexpected(IpcError::os(errno));
}

}  // namespace nb_ipc
