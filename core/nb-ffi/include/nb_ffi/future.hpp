// How a call of the core interface ends, and the future of an asynchronous call.
//
// Every call ends in one of three ways: its result, one CoreError, or an internal fault (an
// exception, a broken invariant) caught at the interface and handed back on its own channel,
// never as an exception. Outcome<T> holds the fault outside and the result or CoreError inside.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nb_ffi/error.hpp"
#include "nb_sync/future.hpp"

namespace nb_ffi {

// An internal fault met by a call, with its message ("Unknown panic!" when it had none).
struct UnexpectedError {
  std::string message;
  friend bool operator==(const UnexpectedError&, const UnexpectedError&) = default;
};

template <class T>
using Outcome = std::expected<std::expected<T, CoreError>, UnexpectedError>;

// What the future of a dropped or cancelled call, or of a call the runtime could not finish,
// delivers to a waiting get() or then().
inline constexpr std::string_view kAbandoned = "the operation was abandoned";

// The future of one asynchronous call. Nothing of the call runs before it is started: by
// start(), get(), wait_for() or then(). It runs on the core's network runtime.
//
// The future owns the call: destroying it, or cancel(), abandons the call where it waits (a
// request in flight, the sync permit, a key derivation on a worker), with no outcome; what the
// call finished before stays done. A then() callback still waiting is then called once with the
// kAbandoned fault. Keep the future alive until the callback has run.
//
// One owner: its calls and its destructor are not made concurrently.
template <class T>
class CoreFuture {
 public:
  using Result = Outcome<T>;
  // The call once started, as the runtime delivers it.
  using Running = nb_sync::Future<std::expected<T, CoreError>, UnexpectedError>;
  // What starts the call on the runtime.
  using Launch = std::move_only_function<Running()>;

  explicit CoreFuture(Launch launch) : body_(std::move(launch)) {}
  // Over a coroutine body of the core; defined with the core's sources (future_body.hpp).
  template <class Body>
  explicit CoreFuture(Body body);
  CoreFuture(CoreFuture&& other) noexcept
      : body_(std::exchange(other.body_, std::nullopt)),
        running_(std::move(other.running_)),
        canceller_(std::exchange(other.canceller_, nullptr)) {}
  CoreFuture& operator=(CoreFuture&& other) noexcept {
    if (this != &other) {
      abandon();
      body_ = std::exchange(other.body_, std::nullopt);
      running_ = std::move(other.running_);
      canceller_ = std::exchange(other.canceller_, nullptr);
    }
    return *this;
  }
  CoreFuture(const CoreFuture&) = delete;
  CoreFuture& operator=(const CoreFuture&) = delete;
  ~CoreFuture() { abandon(); }

  bool started() const noexcept { return !body_; }

  void start() {
    if (!body_) return;
    auto launch = std::move(*body_);
    body_.reset();
    running_ = launch();
    canceller_ = running_.canceller();
  }

  // Starts the call and waits up to `timeout`; true when the outcome is there.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    start();
    return running_.valid() && running_.wait_for(timeout);
  }

  // Starts the call and blocks until it ends. Never on the runtime's own thread.
  Result get() {
    start();
    return running_.get();
  }

  // Starts the call; `callback` gets the outcome on the runtime's thread, or at once on this
  // thread when it is there already.
  void then(std::move_only_function<void(Result)> callback) {
    start();
    running_.then(std::move(callback));
  }

  // Abandons the call; a future never started never starts.
  void cancel() {
    if (body_) {
      body_.reset();
      running_ = Running::ready(std::unexpected(UnexpectedError{std::string(kAbandoned)}));
      return;
    }
    if (canceller_) canceller_();
  }

 private:
  void abandon() noexcept {
    if (canceller_) canceller_();
    body_.reset();
  }

  std::optional<Launch> body_;
  Running running_;
  std::function<void()> canceller_;
};

}  // namespace nb_ffi
