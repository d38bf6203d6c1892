// Time for the kit: a wall clock for stored dates, and boot-time waits that keep counting while
// the computer sleeps (QTimer and steady_clock stop in suspend). Both are injected, so that tests
// run on a clock they move by hand.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace nb_kit_platform {

using WallTime = std::chrono::system_clock::time_point;
using WallClock = std::function<WallTime()>;

// The system's wall clock.
WallClock systemWallClock();

// A cancellable task's handle, shared by the task and whoever may stop it; copies name the same
// task. Cancelling wakes the task's current sleep at once.
class CancelToken {
 public:
  CancelToken();
  void cancel() const;
  bool cancelled() const;
  friend bool operator==(const CancelToken& a, const CancelToken& b) {
    return a.state_ == b.state_;
  }

 private:
  friend class Scheduler;
  struct State;
  std::shared_ptr<State> state_;
};

// Runs callbacks after a delay of boot time, on the thread that owns the scheduler.
class Scheduler {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimerId = std::uint64_t;

  virtual ~Scheduler() = default;

  // Calls `fire` once, `delay` from now (a delay of zero or less: at the next turn). The id stops
  // it; ids are never reused.
  virtual TimerId start(Duration delay, std::function<void()> fire) = 0;
  // Stops a timer that has not fired yet; a fired or stopped one is ignored.
  virtual void stop(TimerId id) = 0;

  class Sleep;
  // `co_await scheduler.sleep(d, token)` resumes after `d`, or as soon as `token` is cancelled;
  // it yields true when the time passed and false when it was cancelled.
  Sleep sleep(Duration delay, CancelToken token = {});
};

class Scheduler::Sleep {
 public:
  Sleep(Scheduler& scheduler, Duration delay, CancelToken token)
      : scheduler_(scheduler), delay_(delay), token_(std::move(token)) {}
  bool await_ready() const { return token_.cancelled(); }
  void await_suspend(std::coroutine_handle<> handle);
  bool await_resume() const { return !token_.cancelled(); }

 private:
  Scheduler& scheduler_;
  Duration delay_;
  CancelToken token_;
};

// The production scheduler: one timerfd on CLOCK_BOOTTIME, watched by a QSocketNotifier on the
// thread that creates it.
class BootScheduler : public Scheduler {
 public:
  BootScheduler();
  BootScheduler(const BootScheduler&) = delete;
  BootScheduler& operator=(const BootScheduler&) = delete;
  ~BootScheduler() override;

  TimerId start(Duration delay, std::function<void()> fire) override;
  void stop(TimerId id) override;

  // One per thread that asks, living as long as the thread's Qt event loop does.
  static BootScheduler& forThisThread();

 private:
  void arm();
  void fired();

  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  TimerId next_ = 1;
  // Deadline (boot time) → timer; ids keep the order of timers due at the same instant.
  std::multimap<Duration, std::pair<TimerId, std::function<void()>>> timers_;
};

// A scheduler whose time moves only when the test says so.
class ManualScheduler : public Scheduler {
 public:
  ManualScheduler() = default;
  ManualScheduler(const ManualScheduler&) = delete;
  ManualScheduler& operator=(const ManualScheduler&) = delete;
  // Fires what still waits (the rest of time passes), so that sleeping tasks end.
  ~ManualScheduler() override;

  TimerId start(Duration delay, std::function<void()> fire) override;
  void stop(TimerId id) override;

  // Moves time forward by `by`, firing every timer that falls due on the way, in deadline order
  // (time stands at each deadline while its callback runs, so timers it starts count from
  // there). advance(0) fires what is due now.
  void advance(Duration by);
  Duration now() const { return now_; }
  std::size_t pending() const { return timers_.size(); }

 private:
  Duration now_{0};
  TimerId next_ = 1;
  std::multimap<Duration, std::pair<TimerId, std::function<void()>>> timers_;
};

}  // namespace nb_kit_platform
