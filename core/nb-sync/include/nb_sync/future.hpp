// A one-shot future: delivers one std::expected<T, E> exactly once, either to get() (which
// blocks) or to a then() callback.
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace nb_sync {

template <class T, class E>
class Future;
template <class T, class E>
class Promise;

namespace detail {

template <class T, class E>
struct FutureState {
  using Result = std::expected<T, E>;

  std::mutex mutex;
  std::condition_variable ready_cv;
  std::optional<Result> result;
  std::move_only_function<void(Result)> callback;
  std::function<void()> cancel;  // asks the producer to stop; may be empty
  bool cancel_requested = false;
  bool delivered = false;  // the result went to a callback

  // Stores the result, or hands it to the waiting callback. Only the first call counts.
  bool complete(Result r) {
    std::unique_lock lock(mutex);
    if (result || delivered) return false;
    if (callback) {
      auto cb = std::move(callback);
      delivered = true;
      lock.unlock();
      cb(std::move(r));
      return true;
    }
    result.emplace(std::move(r));
    lock.unlock();
    ready_cv.notify_all();
    return true;
  }

  void request_cancel() {
    std::unique_lock lock(mutex);
    cancel_requested = true;
    if (!cancel || result || delivered) return;
    auto c = cancel;
    lock.unlock();
    c();
  }
};

}  // namespace detail

// The producing side. Destroying a Promise that was never fulfilled delivers its fallback error,
// so a consumer never waits for a result that cannot come.
template <class T, class E>
class Promise {
 public:
  explicit Promise(E if_lost)
      : state_(std::make_shared<detail::FutureState<T, E>>()), if_lost_(std::move(if_lost)) {}
  Promise(Promise&&) noexcept = default;
  Promise& operator=(Promise&& other) noexcept {
    if (this != &other) {
      abandon();
      state_ = std::move(other.state_);
      if_lost_ = std::move(other.if_lost_);
    }
    return *this;
  }
  ~Promise() { abandon(); }

  Future<T, E> future() { return Future<T, E>(state_); }
  // Delivers the result; later calls do nothing.
  void set(std::expected<T, E> result) {
    if (auto s = std::exchange(state_, nullptr)) s->complete(std::move(result));
  }
  // Installs what Future::cancel() calls (on the canceller's thread).
  void on_cancel(std::function<void()> cancel) {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->cancel = std::move(cancel);
    if (state_->cancel_requested) {
      auto c = state_->cancel;
      lock.unlock();
      c();
    }
  }

 private:
  void abandon() {
    if (state_ && if_lost_) set(std::unexpected(std::move(*if_lost_)));
  }

  std::shared_ptr<detail::FutureState<T, E>> state_;
  std::optional<E> if_lost_;
};

template <class T, class E>
class Future {
 public:
  using Result = std::expected<T, E>;

  Future() = default;
  Future(Future&&) noexcept = default;
  Future& operator=(Future&&) noexcept = default;

  // A future that is complete already.
  static Future ready(Result r) {
    auto s = std::make_shared<detail::FutureState<T, E>>();
    s->result.emplace(std::move(r));
    return Future(std::move(s));
  }

  // False once the result has been taken by get() or then().
  bool valid() const noexcept { return state_ != nullptr; }

  bool is_ready() const {
    assert(state_);
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  // Waits up to `timeout`; true when the result is there.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    assert(state_);
    std::unique_lock lock(state_->mutex);
    return state_->ready_cv.wait_for(lock, timeout, [&] { return state_->result.has_value(); });
  }

  // Blocks until the result is there and takes it. Never call it on the network runtime's own
  // thread: the result would be produced by the thread that waits for it.
  Result get() {
    assert(state_);
    auto s = std::move(state_);
    std::unique_lock lock(s->mutex);
    s->ready_cv.wait(lock, [&] { return s->result.has_value(); });
    return std::move(*s->result);
  }

  // Hands the result to `callback`, exactly once: on the thread that completes the future (the
  // network runtime's thread), or at once on this thread when the result is already there.
  void then(std::move_only_function<void(Result)> callback) {
    assert(state_);
    auto s = std::move(state_);
    std::unique_lock lock(s->mutex);
    if (s->result) {
      Result r = std::move(*s->result);
      s->result.reset();
      s->delivered = true;
      lock.unlock();
      callback(std::move(r));
      return;
    }
    s->callback = std::move(callback);
  }

  // Asks the operation to stop early; it then completes with its cancellation error. Does
  // nothing when the operation has finished. The future stays valid.
  void cancel() const {
    assert(state_);
    state_->request_cancel();
  }

  // A callable that does what cancel() does, and keeps working after get() or then().
  std::function<void()> canceller() const {
    assert(state_);
    return [s = state_] { s->request_cancel(); };
  }

 private:
  friend class Promise<T, E>;
  explicit Future(std::shared_ptr<detail::FutureState<T, E>> s) : state_(std::move(s)) {}

  std::shared_ptr<detail::FutureState<T, E>> state_;
};

}  // namespace nb_sync
