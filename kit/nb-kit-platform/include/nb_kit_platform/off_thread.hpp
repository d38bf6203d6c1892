// Blocking work for a coroutine of an event-loop thread: `co_await offThread(work)` runs `work`
// on a thread of Qt's global pool and resumes the coroutine on its own thread with the result.
// (The pool's threads end before the process's libraries clean up, which a detached thread
// would race.)
#pragma once

#include <coroutine>
#include <optional>
#include <type_traits>
#include <utility>

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThreadPool>

namespace nb_kit_platform {

template <class Work>
class OffThread {
 public:
  using Result = std::invoke_result_t<Work&>;
  explicit OffThread(Work work) : work_(std::move(work)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    QPointer<QAbstractEventDispatcher> home = QAbstractEventDispatcher::instance();
    QThreadPool::globalInstance()->start([this, handle, home] {
      result_.emplace(work_());
      // Back on the awaiting thread; a thread whose loop is gone resumes nothing.
      if (home) QMetaObject::invokeMethod(home.data(), [handle] { handle.resume(); });
    });
  }
  Result await_resume() { return std::move(*result_); }

 private:
  Work work_;
  std::optional<Result> result_;
};

template <class Work>
OffThread<Work> offThread(Work work) {
  return OffThread<Work>(std::move(work));
}

}  // namespace nb_kit_platform
