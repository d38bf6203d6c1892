// Slow CPU work (key derivation) of the core's asynchronous operations runs on a thread of the
// core's environment, never on the network runtime's: requests in flight (join polls, a running
// sync) keep moving.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "nb_base/environment.hpp"

namespace nb_ffi {

// Runs fn on a thread of `environment` and suspends until it returns, giving its result (or
// rethrowing what it threw). A cancelled wait ends at once; the thread then finishes alone and
// drops its result, which for secrets means wiping it. Without a thread to be had, fn runs on
// the caller's thread.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_cancellable(nb_base::Environment& environment, F fn) {
  using R = std::invoke_result_t<F&>;
  struct State {
    std::mutex mutex;
    // Lives on the waiter's executor; none once the waiter is gone, so that a worker finishing
    // late touches nothing of the runtime.
    std::shared_ptr<asio::steady_timer> wake;
    std::optional<R> result;
    std::exception_ptr fault;
  };
  // Marks the waiter gone however it leaves, even when its frame is destroyed unresumed.
  struct Leave {
    std::shared_ptr<State> state;
    ~Leave() {
      std::lock_guard lock(state->mutex);
      state->wake.reset();
    }
  };

  auto state = std::make_shared<State>();
  state->wake = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  state->wake->expires_at(asio::steady_timer::time_point::max());
  const auto wake = state->wake;
  Leave leave{state};
  auto job =
      std::make_shared<std::move_only_function<void()>>([state, fn = std::move(fn)]() mutable {
        std::optional<R> result;
        std::exception_ptr fault;
        try {
          result.emplace(fn());
        } catch (...) {
          fault = std::current_exception();
        }
        std::lock_guard lock(state->mutex);
        if (!state->wake) return;
        state->result = std::move(result);
        state->fault = fault;
        asio::post(state->wake->get_executor(), [timer = state->wake] {
          timer->expires_at(asio::steady_timer::time_point::min());
        });
      });
  if (!environment.schedule([job] { (*job)(); })) (*job)();

  for (;;) {
    std::error_code ec;
    co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    const auto cancelled = cancellation.cancelled();
    std::unique_lock lock(state->mutex);
    if (cancelled != asio::cancellation_type::none) break;
    if (state->fault) std::rethrow_exception(state->fault);
    if (state->result) co_return std::move(*state->result);
  }
  throw asio::system_error(asio::error::operation_aborted);
}

}  // namespace nb_ffi
