/*
 * Runs one io_context on a background thread and tracks the operations and resources that live on
 * it. begin_op registers an operation and supplies its cancel function, and end_op removes it and
 * wakes a waiting destructor. Shutdown runs in a fixed order: refuse new operations, cancel and
 * drain the running ones, release resources on the io thread, let run() return, join.
 */
#include "nb_sync/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include <asio/executor_work_guard.hpp>

namespace nb_sync {
namespace detail {

// The mutex guards stopping, finished, ops and resources. The work guard keeps run() from
// returning while no handler is queued.
struct RuntimeCore {
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      asio::make_work_guard(io)};
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool finished = false;  // io.run() returned
  std::unordered_set<std::shared_ptr<RuntimeOp>> ops;
  std::vector<std::weak_ptr<RuntimeResource>> resources;
  std::thread thread;
};

}  // namespace detail

namespace {

// How long a stopping runtime waits for cancelled operations to wind down before it drops them.
constexpr auto kDrainTime = std::chrono::seconds(5);

}  // namespace

Runtime::Runtime() : core_(std::make_shared<detail::RuntimeCore>()) {
  // The thread holds a plain pointer to the core, which stays valid because the destructor joins
  // before core_ is released.
  core_->thread = std::thread([core = core_.get()] {
    core->io.run();
    std::lock_guard lock(core->mutex);
    core->finished = true;
    core->changed.notify_all();
  });
}

Runtime::~Runtime() {
  auto& core = *core_;
  {
    std::lock_guard lock(core.mutex);
    core.stopping = true;
  }
  asio::post(core.io, [&core] {
    std::vector<std::shared_ptr<detail::RuntimeOp>> ops;
    {
      std::lock_guard lock(core.mutex);
      // The operations are copied so that signals are emitted without the lock. A cancelled
      // operation may reach end_op, which takes the same non-recursive mutex.
      ops.assign(core.ops.begin(), core.ops.end());
    }
    for (auto& op : ops)
      op->signal.emit(asio::cancellation_type::terminal);
  });
  {
    std::unique_lock lock(core.mutex);
    core.changed.wait_for(lock, kDrainTime, [&] { return core.ops.empty(); });
  }
  // Sockets and timers belong to the io_context: release them on its thread, before it goes.
  asio::post(core.io, [&core] {
    std::vector<std::weak_ptr<RuntimeResource>> resources;
    {
      std::lock_guard lock(core.mutex);
      resources.swap(core.resources);
    }
    for (auto& r : resources) {
      if (auto p = r.lock()) p->release_on_stop();
    }
    core.work.reset();
  });
  {
    std::unique_lock lock(core.mutex);
    // Each of the two waits lasts at most 5 seconds; after the second, the io_context is stopped
    // even with handlers pending.
    if (!core.changed.wait_for(lock, kDrainTime, [&] { return core.finished; })) core.io.stop();
  }
  core.thread.join();
}

Runtime& Runtime::shared() {
  static Runtime runtime;
  return runtime;
}

asio::io_context::executor_type Runtime::executor() const {
  return core_->io.get_executor();
}

bool Runtime::on_runtime_thread() const {
  return core_->thread.get_id() == std::this_thread::get_id();
}

void Runtime::add_resource(std::weak_ptr<RuntimeResource> resource) {
  std::lock_guard lock(core_->mutex);
  std::erase_if(core_->resources, [](const auto& r) { return r.expired(); });
  core_->resources.push_back(std::move(resource));
}

std::shared_ptr<detail::RuntimeOp> Runtime::begin_op(std::function<void()>& cancel) {
  std::lock_guard lock(core_->mutex);
  // This is tested under the lock that sets stopping, so an operation is either refused with
  // nullptr or already in the set that shutdown cancels.
  if (core_->stopping) return nullptr;
  auto op = std::make_shared<detail::RuntimeOp>();
  core_->ops.insert(op);
  // Weak pointers let cancel outlive both the operation and the runtime, when it does nothing. The
  // signal is emitted on the io thread because asio's cancellation signals are not thread-safe.
  cancel = [weak_core = std::weak_ptr(core_), weak_op = std::weak_ptr(op)] {
    auto core = weak_core.lock();
    if (!core) return;
    asio::post(core->io, [weak_op] {
      if (auto live = weak_op.lock()) live->signal.emit(asio::cancellation_type::terminal);
    });
  };
  return op;
}

void Runtime::end_op(const std::shared_ptr<detail::RuntimeCore>& core,
                     const std::shared_ptr<detail::RuntimeOp>& op) {
  std::lock_guard lock(core->mutex);
  core->ops.erase(op);
  core->changed.notify_all();
}

}  // namespace nb_sync
