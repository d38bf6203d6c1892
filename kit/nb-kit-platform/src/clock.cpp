#include "nb_kit_platform/clock.hpp"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QThreadStorage>

namespace nb_kit_platform {

WallClock systemWallClock() {
  return [] { return std::chrono::system_clock::now(); };
}

struct CancelToken::State {
  bool cancelled = false;
  // Set while the task sleeps: stops its timer and resumes it.
  std::function<void()> wake;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  state_->cancelled = true;
  if (auto wake = std::exchange(state_->wake, nullptr)) wake();
}

bool CancelToken::cancelled() const {
  return state_->cancelled;
}

Scheduler::Sleep Scheduler::sleep(Duration delay, CancelToken token) {
  return Sleep(*this, delay, std::move(token));
}

void Scheduler::Sleep::await_suspend(std::coroutine_handle<> handle) {
  // The state outlives this awaiter's frame slot only through the token the caller keeps.
  auto state = token_.state_;
  const TimerId id = scheduler_.start(delay_, [state, handle] {
    state->wake = nullptr;
    handle.resume();
  });
  Scheduler& scheduler = scheduler_;
  state->wake = [&scheduler, id, handle] {
    scheduler.stop(id);
    handle.resume();
  };
}

namespace {

Scheduler::Duration bootNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

BootScheduler::BootScheduler() {
  fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) qFatal("timerfd_create(CLOCK_BOOTTIME) failed");
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { fired(); });
}

BootScheduler::~BootScheduler() {
  notifier_.reset();
  ::close(fd_);
}

BootScheduler& BootScheduler::forThisThread() {
  static QThreadStorage<BootScheduler*> schedulers;
  if (!schedulers.hasLocalData()) schedulers.setLocalData(new BootScheduler);
  return *schedulers.localData();
}

Scheduler::TimerId BootScheduler::start(Duration delay, std::function<void()> fire) {
  const TimerId id = next_++;
  timers_.emplace(bootNow() + std::max(delay, Duration(0)), std::pair(id, std::move(fire)));
  arm();
  return id;
}

void BootScheduler::stop(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == id) {
      timers_.erase(it);
      arm();
      return;
    }
  }
}

void BootScheduler::arm() {
  itimerspec spec{};
  if (!timers_.empty()) {
    // An absolute deadline on the same clock: time the computer sleeps still counts. A deadline
    // already past fires at once (a zero it_value would disarm, so at least 1 ns).
    const auto deadline = std::max(timers_.begin()->first, Duration(1));
    spec.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
    spec.it_value.tv_nsec = (deadline % std::chrono::seconds(1)).count();
  }
  ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void BootScheduler::fired() {
  std::uint64_t expirations = 0;
  [[maybe_unused]] auto n = ::read(fd_, &expirations, sizeof expirations);
  const Duration now = bootNow();
  // Fire what is due now, one at a time: a callback may start or stop other timers.
  while (!timers_.empty() && timers_.begin()->first <= now) {
    auto fire = std::move(timers_.begin()->second.second);
    timers_.erase(timers_.begin());
    fire();
  }
  arm();
}

Scheduler::TimerId ManualScheduler::start(Duration delay, std::function<void()> fire) {
  const TimerId id = next_++;
  timers_.emplace(now_ + std::max(delay, Duration(0)), std::pair(id, std::move(fire)));
  return id;
}

void ManualScheduler::stop(TimerId id) {
  std::erase_if(timers_, [id](const auto& entry) { return entry.second.first == id; });
}

void ManualScheduler::advance(Duration by) {
  const Duration target = now_ + std::max(by, Duration(0));
  while (!timers_.empty() && timers_.begin()->first <= target) {
    now_ = std::max(now_, timers_.begin()->first);
    auto fire = std::move(timers_.begin()->second.second);
    timers_.erase(timers_.begin());
    fire();
  }
  now_ = target;
}

ManualScheduler::~ManualScheduler() {
  // The rest of time passes for whatever still waits, so that sleeping tasks wake, find their
  // owner gone and end; timers started meanwhile are dropped.
  auto left = std::move(timers_);
  for (auto& [deadline, timer] : left) {
    now_ = std::max(now_, deadline);
    timer.second();
  }
  timers_.clear();
}

}  // namespace nb_kit_platform
