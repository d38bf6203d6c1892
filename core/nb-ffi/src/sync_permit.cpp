#include "sync_permit.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>

namespace nb_ffi {

struct SyncPermit::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {
    timer.expires_at(asio::steady_timer::time_point::max());
  }
  asio::steady_timer timer;
  bool granted = false;  // guarded by Shared::mutex
};

struct SyncPermit::Shared {
  std::mutex mutex;
  std::condition_variable queue_changed;
  bool taken = false;
  std::deque<std::shared_ptr<Waiter>> queue;

  // Called with the mutex held: the permit goes straight to the first waiter, so nobody can take
  // it in between.
  void hand_over() {
    if (queue.empty()) {
      taken = false;
      return;
    }
    auto next = std::move(queue.front());
    queue.pop_front();
    queue_changed.notify_all();
    next->granted = true;
    // The timer belongs to the waiter's executor; wake it there. An expired time also wakes a
    // wait that has not started yet.
    asio::post(next->timer.get_executor(),
               [next] { next->timer.expires_at(asio::steady_timer::time_point::min()); });
  }
};

SyncPermit::SyncPermit() : shared_(std::make_shared<Shared>()) {}

void SyncPermit::Held::release() noexcept {
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  shared_->hand_over();
  shared_.reset();
}

bool SyncPermit::held() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->taken;
}

bool SyncPermit::wait_for_waiters(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->queue_changed.wait_for(lock, timeout,
                                         [&] { return shared_->queue.size() == count; });
}

asio::awaitable<SyncPermit::Held> SyncPermit::acquire() {
  const auto me = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->taken) {
      shared_->taken = true;
      co_return Held(shared_);
    }
    shared_->queue.push_back(me);
    shared_->queue_changed.notify_all();
  }
  for (;;) {
    std::error_code ec;
    co_await me->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    std::lock_guard lock(shared_->mutex);
    if (me->granted) {
      if (cancelled == asio::cancellation_type::none) co_return Held(shared_);
      // Granted and cancelled at once: the permit passes on rather than leak.
      shared_->hand_over();
      break;
    }
    if (cancelled != asio::cancellation_type::none) {
      std::erase(shared_->queue, me);
      shared_->queue_changed.notify_all();
      break;
    }
  }
  throw asio::system_error(asio::error::operation_aborted);
}

}  // namespace nb_ffi
