// Waiting for a descriptor until a deadline, the one way the bridge's connections and the host
// program give up on a peer that is too slow. Header only, libc and the standard library.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace nb_ipc {

using Deadline = std::chrono::steady_clock::time_point;

// True once the descriptor is ready for `events` (POLLIN, POLLOUT), or has failed, so that the
// call that follows reports it; false once the deadline has passed.
inline bool wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    pollfd p{.fd = fd, .events = events, .revents = 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (n > 0 || (n < 0 && errno != EINTR)) return true;
    if (n == 0 && left <= 0) return false;
  }
}

}  // namespace nb_ipc
