// Leaving the caller's thread and coming back to it.
//
// co_await onPool(f) runs f on the shared pool, and co_await inSeparateTask(f) on a thread of
// its own pool, so that slow work (key derivation) never holds up the shared one; the awaiting
// coroutine then resumes on its own thread's event loop. co_await awaitCore(future) starts a
// core call and resumes the same way with its outcome, keeping the future alive until the core
// delivered it. Each takes one posted event each way, but for short work on the shared pool: the
// awaiting thread waits a moment for it, and when it is done by then, the coroutine goes on at
// once, with no trip through the event loop (which a sequence of calls would take at each step).
//
// The work owns what it captured: a coroutine that is never resumed (its thread ended) leaves the
// work running to its end. The awaiting thread needs a running Qt event loop.
//
// GCC 12 may destroy a temporary in a co_await expression twice: await a named awaiter, or pass
// the awaiter to awaited() from a function that is no coroutine itself.
#pragma once

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "nb_ffi/future.hpp"

namespace nb_kit_core {
namespace detail {

// The event loop of one thread, reachable from any other.
class Mailbox {
 public:
  // The calling thread's mailbox, made on first use.
  static std::shared_ptr<Mailbox> current();
  // Runs `f` on the mailbox's thread from its event loop; dropped when that thread has ended.
  void post(std::move_only_function<void()> f);

  struct Impl;
  explicit Mailbox(Impl* impl) : impl_(impl) {}

 private:
  Impl* impl_;  // owned by the thread; detached from this when the thread ends
  friend struct Impl;
  std::mutex mutex_;
  std::vector<std::move_only_function<void()>> pending_;
  bool posted_ = false;
};

enum class Pool { shared, tasks };
void run(Pool pool, std::move_only_function<void()> job);

// What travels between the two threads: guarded by a mutex that the sanitizers see.
template <class T>
struct Slot {
  std::mutex mutex;
  std::optional<T> value;
  void put(T v) {
    std::lock_guard lock(mutex);
    value.emplace(std::move(v));
  }
  T take() {
    std::lock_guard lock(mutex);
    return std::move(*value);
  }
};

// Who resumes the awaiting coroutine of pool work: the awaiting thread, when the work finished
// while it waited, or else the worker, through the awaiting thread's mailbox.
class Handoff {
 public:
  // On the awaiting thread: true when the work finished, within the moment it waits for it if
  // `wait`.
  bool waitBriefly(bool wait);
  // On the worker, once the result is in: true when the awaiting thread stopped waiting, and the
  // worker must resume it.
  bool finished() { return state_.exchange(kFinished, std::memory_order_acq_rel) == kLeft; }

 private:
  enum : int { kRunning, kFinished, kLeft };
  std::atomic<int> state_ = kRunning;
};

template <class T>
struct PoolSlot : Slot<T>, Handoff {};

template <class T>
class PoolAwaiter {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  using result_type = T;

  PoolAwaiter(Pool pool, std::move_only_function<T()> work)
      : pool_(pool), work_(std::move(work)), slot_(std::make_shared<PoolSlot<Value>>()) {}

  bool await_ready() const noexcept { return false; }
  // False (go on at once) when short work finished while this thread waited for it.
  bool await_suspend(std::coroutine_handle<> awaiting) {
    run(pool_,
        [work = std::move(work_), slot = slot_, mailbox = Mailbox::current(), awaiting]() mutable {
          if constexpr (std::is_void_v<T>) {
            work();
            slot->put({});
          } else {
            slot->put(work());
          }
          if (slot->finished()) mailbox->post([awaiting] { awaiting.resume(); });
        });
    // Slow work (key derivation) is not waited for.
    return !slot_->waitBriefly(pool_ == Pool::shared);
  }
  T await_resume() {
    if constexpr (std::is_void_v<T>) {
      slot_->take();
    } else {
      return slot_->take();
    }
  }

 private:
  Pool pool_;
  std::move_only_function<T()> work_;
  std::shared_ptr<PoolSlot<Value>> slot_;
};

template <class T>
class CoreAwaiter {
 public:
  using result_type = nb_ffi::Outcome<T>;

  explicit CoreAwaiter(nb_ffi::CoreFuture<T> future)
      : state_(std::make_shared<State>(std::move(future))) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    // The state keeps the future alive until its callback ran; then the callback lets go.
    state_->future.then([state = state_, mailbox = Mailbox::current(),
                         awaiting](nb_ffi::Outcome<T> outcome) mutable {
      state->slot.put(std::move(outcome));
      mailbox->post([awaiting] { awaiting.resume(); });
    });
  }
  nb_ffi::Outcome<T> await_resume() { return state_->slot.take(); }

 private:
  struct State {
    explicit State(nb_ffi::CoreFuture<T> f) : future(std::move(f)) {}
    nb_ffi::CoreFuture<T> future;
    Slot<nb_ffi::Outcome<T>> slot;
  };
  std::shared_ptr<State> state_;
};

}  // namespace detail

template <class F>
auto onPool(F work) {
  using T = std::invoke_result_t<F&>;
  return detail::PoolAwaiter<T>(detail::Pool::shared, std::move(work));
}

template <class F>
auto inSeparateTask(F work) {
  using T = std::invoke_result_t<F&>;
  return detail::PoolAwaiter<T>(detail::Pool::tasks, std::move(work));
}

template <class T>
auto awaitCore(nb_ffi::CoreFuture<T> future) {
  return detail::CoreAwaiter<T>(std::move(future));
}

// The awaiter's result, as a task.
template <class A>
QCoro::Task<typename A::result_type> awaited(A awaiter) {
  co_return co_await std::move(awaiter);
}

// The awaiter's result passed through `then`, as a task.
template <class A, class F>
QCoro::Task<std::invoke_result_t<F&, typename A::result_type&&>> awaited(A awaiter, F then) {
  auto result = co_await std::move(awaiter);
  co_return then(std::move(result));
}

}  // namespace nb_kit_core
