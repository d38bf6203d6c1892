// The core's network runtime: one background thread running an asio::io_context. Network
// operations are coroutines spawned on it; each delivers its result through a Future.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "nb_sync/future.hpp"

namespace nb_sync {

// Something that holds resources on the runtime's io_context (sockets, timers) and must release
// them on the runtime thread before the io_context goes away.
class RuntimeResource {
 public:
  virtual ~RuntimeResource() = default;
  // Called once on the runtime thread when the runtime stops.
  virtual void release_on_stop() = 0;
};

namespace detail {
struct RuntimeCore;
struct RuntimeOp {
  asio::cancellation_signal signal;
};
}  // namespace detail

class Runtime {
 public:
  // Starts the runtime's thread.
  Runtime();
  // Stops: cancels every operation still running, waits a short while for them to finish, releases
  // the registered resources and joins the thread. Futures of operations that did not finish
  // receive their fallback error. Must not run on the runtime's own thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, started on first use.
  static Runtime& shared();

  asio::io_context::executor_type executor() const;
  bool on_runtime_thread() const;

  // Runs `op` on the runtime thread. Its result goes to the future; when the operation cannot
  // finish (cancelled at an await, the runtime stopped, an exception) the future gets `if_lost`.
  template <class T, class E>
  Future<T, E> spawn(asio::awaitable<std::expected<T, E>> op, E if_lost);

  // Registers a resource to release when the runtime stops (held weakly).
  void add_resource(std::weak_ptr<RuntimeResource> resource);

 private:
  std::shared_ptr<detail::RuntimeOp> begin_op(std::function<void()>& cancel);
  static void end_op(const std::shared_ptr<detail::RuntimeCore>& core,
                     const std::shared_ptr<detail::RuntimeOp>& op);

  template <class T, class E>
  static asio::awaitable<void> run(asio::awaitable<std::expected<T, E>> op, Promise<T, E> p) {
    p.set(co_await std::move(op));
  }

  std::shared_ptr<detail::RuntimeCore> core_;
};

template <class T, class E>
Future<T, E> Runtime::spawn(asio::awaitable<std::expected<T, E>> op, E if_lost) {
  Promise<T, E> promise(if_lost);
  Future<T, E> future = promise.future();
  std::function<void()> cancel;
  auto handle = begin_op(cancel);
  if (!handle) {
    promise.set(std::unexpected(std::move(if_lost)));
    return future;
  }
  promise.on_cancel(std::move(cancel));
  asio::co_spawn(executor(), run(std::move(op), std::move(promise)),
                 asio::bind_cancellation_slot(
                     handle->signal.slot(),
                     [core = core_, handle](std::exception_ptr) { end_op(core, handle); }));
  return future;
}

// Waits inside a coroutine for a future, without blocking the runtime thread. Cancelling the
// awaiting coroutine cancels the future's operation.
template <class T, class E>
asio::awaitable<std::expected<T, E>> await(Future<T, E> future) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::expected<T, E>)>(
      [&future, ex](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([cancel = future.canceller()](asio::cancellation_type) { cancel(); });
        }
        future.then([handler = std::move(handler), ex](std::expected<T, E> r) mutable {
          asio::post(ex, [h = std::move(handler), r = std::move(r)]() mutable {
            std::move(h)(std::move(r));
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace nb_sync
