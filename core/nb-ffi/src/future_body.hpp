// How the core's coroutine bodies become CoreFutures: each runs, once started, on the network
// runtime, with a fault caught into the unexpected-error channel.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "nb_ffi/future.hpp"
#include "nb_sync/runtime.hpp"

namespace nb_ffi {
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

template <class T>
template <class Body>
CoreFuture<T>::CoreFuture(Body body)
    : CoreFuture(
          Launch([body = asio::awaitable<std::expected<T, CoreError>>(std::move(body))]() mutable {
            return nb_sync::Runtime::shared().spawn(detail::guarded<T>(std::move(body)),
                                                    UnexpectedError{std::string(kAbandoned)});
          })) {}

}  // namespace nb_ffi
