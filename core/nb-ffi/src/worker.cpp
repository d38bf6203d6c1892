#include "worker.hpp"

#include <asio/thread_pool.hpp>

#include "nb_base/hash.hpp"

namespace nb_ffi::detail {
namespace {

asio::thread_pool& pool() {
  // The pool is joined when the program ends, so that no derivation outlives the libraries it
  // uses. Those are set up first (one hash starts OpenSSL), so that their teardown comes after.
  static const bool libraries_ready = (nb_base::sha256({}), true);
  (void)libraries_ready;
  // Two threads: a login and a delete-account check may derive at once; more would only add
  // 64 MiB each.
  static asio::thread_pool workers(2);
  return workers;
}

}  // namespace

void post_to_worker(std::move_only_function<void()> job) {
  asio::post(pool(), std::move(job));
}

}  // namespace nb_ffi::detail
