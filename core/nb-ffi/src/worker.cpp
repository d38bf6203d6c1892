#include "worker.hpp"

#include <asio/thread_pool.hpp>

namespace nb_ffi::detail {

void post_to_worker(std::move_only_function<void()> job) {
  // Two threads: a login and a delete-account check may derive at once; more would only add
  // 64 MiB each. Never destroyed, so that no exit-time teardown can join a thread mid-derivation.
  static auto* const pool = new asio::thread_pool(2);
  asio::post(*pool, std::move(job));
}

}  // namespace nb_ffi::detail
