// An actor: an object confined to the thread that made it. Every operation enters it through
// that thread's event loop (a posted event, never an inline call), so operations run one at a
// time and other callers may run wherever an operation waits; a caller on another thread is
// resumed on its own thread's event loop afterwards.
#pragma once

#include <QObject>
#include <QThread>
#include <coroutine>
#include <deque>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

namespace nb_kit_memory {

// Resumes `h` from a posted event of `thread`'s event loop, also when called on that thread.
void resumeLater(QThread* thread, std::coroutine_handle<> h);

// co_await ResumeOn(thread): the rest of the coroutine runs on that thread's event loop.
class ResumeOn {
 public:
  explicit ResumeOn(QThread* thread) : thread_(thread) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const { resumeLater(thread_, h); }
  void await_resume() const noexcept {}

 private:
  QThread* thread_;
};

template <class T>
struct TaskValue {
  using type = void;
  static constexpr bool is_task = false;
};
template <class T>
struct TaskValue<QCoro::Task<T>> {
  using type = T;
  static constexpr bool is_task = true;
};

class Actor {
 public:
  Actor() : thread_(QThread::currentThread()) {}
  QThread* thread() const { return thread_; }

  // Runs `body` on the actor: enters through its event loop, runs it (a plain function, or one
  // giving a Task that may wait), then goes back to the caller's thread if that is another one.
  // The body, with whatever it holds, stays in this coroutine's frame until it is done.
  template <class Body>
  auto run(Body body) {
    using R = std::invoke_result_t<Body&>;
    if constexpr (TaskValue<R>::is_task) {
      return run_task<typename TaskValue<R>::type>(thread_, std::move(body));
    } else {
      return run_plain<R>(thread_, std::move(body));
    }
  }

 private:
  template <class T, class Body>
  static QCoro::Task<T> run_plain(QThread* home, Body body) {
    QThread* const caller = QThread::currentThread();
    co_await ResumeOn(home);
    if constexpr (std::is_void_v<T>) {
      body();
      if (caller != home) co_await ResumeOn(caller);
    } else {
      T value = body();
      if (caller != home) co_await ResumeOn(caller);
      co_return value;
    }
  }

  template <class T, class Body>
  static QCoro::Task<T> run_task(QThread* home, Body body) {
    QThread* const caller = QThread::currentThread();
    co_await ResumeOn(home);
    if constexpr (std::is_void_v<T>) {
      co_await body();
      if (caller != home) co_await ResumeOn(caller);
    } else {
      T value = co_await body();
      if (caller != home) co_await ResumeOn(caller);
      co_return value;
    }
  }

  QThread* thread_;
};

// One holder at a time, in the order they asked; used on one thread. The next waiter resumes
// from a posted event when the holder lets go.
class SerialLock {
 public:
  class Held {
   public:
    explicit Held(SerialLock* lock) : lock_(lock) {}
    Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (lock_) lock_->release();
    }

   private:
    SerialLock* lock_;
  };

  auto acquire() {
    struct Awaiter {
      SerialLock& lock;
      bool await_ready() const noexcept {
        if (lock.held_) return false;
        lock.held_ = true;
        return true;
      }
      void await_suspend(std::coroutine_handle<> h) { lock.waiters_.push_back(h); }
      Held await_resume() const noexcept { return Held(&lock); }
    };
    return Awaiter{*this};
  }

 private:
  void release() {
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    // The lock passes straight to the next waiter.
    const auto next = waiters_.front();
    waiters_.pop_front();
    resumeLater(QThread::currentThread(), next);
  }

  bool held_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace nb_kit_memory
