// The one permit that serialises sync runs of a core: an asynchronous FIFO semaphore. Waiting
// suspends the coroutine, not a thread; a waiter that is cancelled leaves the queue, and the
// permit returns on every exit of its holder.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace nb_ffi {

class SyncPermit {
  struct Waiter;
  struct Shared;

 public:
  // Holding the permit; dropping it hands the permit to the longest waiter.
  class Held {
   public:
    Held(Held&& other) noexcept : shared_(std::move(other.shared_)) {}
    Held& operator=(Held&&) = delete;
    ~Held() { release(); }

   private:
    friend class SyncPermit;
    explicit Held(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void release() noexcept;
    std::shared_ptr<Shared> shared_;
  };

  SyncPermit();

  // Waits, behind every earlier waiter, until the permit is free. A cancelled wait throws
  // asio::system_error(operation_aborted) and leaves the permit untouched.
  asio::awaitable<Held> acquire();

  // True while someone holds the permit.
  bool held() const;
  // Waits until exactly `count` callers wait for the permit; false when the time runs out first.
  // Tests use it to know that a caller queued, or left the queue.
  bool wait_for_waiters(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace nb_ffi
