// How a call of the core interface ends, and the future of an asynchronous call.
//
// Every call ends in one of three ways: its result, one CoreError, or an internal fault (an
// exception, a broken invariant) caught at the interface and handed back on its own channel,
// never as an exception. Outcome<T> holds the fault outside and the result or CoreError inside.
#pragma once

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "nb_ffi/error.hpp"
#include "nb_sync/runtime.hpp"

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

namespace detail {

template <class T>
asio::awaitable<Outcome<T>> guarded(asio::awaitable<std::expected<T, CoreError>> body) {
  std::exception_ptr fault;
  std::string message = "Unknown panic!";
  try {
    co_return co_await std::move(body);
  } catch (const std::exception& e) {
    fault = std::current_exception();
    if (*e.what() != '\0') message = e.what();
  } catch (...) {
    fault = std::current_exception();
  }
  // A cancelled call unwinds by an exception too; it ends without an outcome.
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(fault);
  co_return std::unexpected(UnexpectedError{std::move(message)});
}

}  // namespace detail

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

  explicit CoreFuture(asio::awaitable<std::expected<T, CoreError>> body) : body_(std::move(body)) {}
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
    auto body = std::move(*body_);
    body_.reset();
    running_ = nb_sync::Runtime::shared().spawn(detail::guarded<T>(std::move(body)),
                                                UnexpectedError{std::string(kAbandoned)});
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
      running_ = nb_sync::Future<std::expected<T, CoreError>, UnexpectedError>::ready(
          std::unexpected(UnexpectedError{std::string(kAbandoned)}));
      return;
    }
    if (canceller_) canceller_();
  }

 private:
  void abandon() noexcept {
    if (canceller_) canceller_();
    body_.reset();
  }

  std::optional<asio::awaitable<std::expected<T, CoreError>>> body_;
  nb_sync::Future<std::expected<T, CoreError>, UnexpectedError> running_;
  std::function<void()> canceller_;
};

}  // namespace nb_ffi
