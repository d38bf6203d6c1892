/*
 * A two-sided latch for coroutines: pass marks the gate as reached, wakes whoever awaits that,
 * then waits for open. Nothing here clears either flag, so later awaits go straight through.
 */
#include "nb_kit_memory/gate.hpp"

#include <QThread>
#include <utility>

#include "actor.hpp"

namespace nb_kit_memory {

struct Gate::Wait {
  bool ready;
  std::vector<std::coroutine_handle<>>& waiters;
  bool await_ready() const noexcept { return ready; }
  void await_suspend(std::coroutine_handle<> h) { waiters.push_back(h); }
  void await_resume() const noexcept {}
};

namespace {
void release(std::vector<std::coroutine_handle<>>& waiters) {
  // The list is emptied first, so a handle is passed on only once.
  for (auto h : std::exchange(waiters, {}))
    resumeLater(QThread::currentThread(), h);
}
}  // namespace

QCoro::Task<> Gate::reached() {
  co_await Wait{reached_, reachedWaiters_};
}

void Gate::open() {
  open_ = true;
  release(openWaiters_);
}

QCoro::Task<> Gate::pass() {
  reached_ = true;
  release(reachedWaiters_);
  co_await Wait{open_, openWaiters_};
}

}  // namespace nb_kit_memory
