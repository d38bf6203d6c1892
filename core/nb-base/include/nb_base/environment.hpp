// Where the core runs work off the calling thread, and what time it takes it to be: one object,
// so that a test can give the core a clock of its own and every thread the core starts is owned
// and joined by what made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace nb_base {

class Environment {
 public:
  using Work = std::move_only_function<void()>;

  virtual ~Environment() = default;

  // Runs `work` on a thread of the environment, in the order scheduled once a thread is free.
  // False, with `work` dropped unrun, when no thread can be had or the environment is stopping.
  virtual bool schedule(Work work) = 0;

  // Whole Unix seconds; 0 before 1970.
  virtual std::int64_t now() const = 0;
};

// Whole Unix seconds by the system's clock; 0 before 1970.
std::int64_t system_unix_now();

// The real environment: up to `max_threads` threads, started as work comes and joined when it
// goes, and the given clock (the system's when none).
class ThreadEnvironment final : public Environment {
 public:
  explicit ThreadEnvironment(std::size_t max_threads, std::function<std::int64_t()> clock = {});
  // Takes no more work, lets the threads finish what was scheduled and joins them. Work that
  // lets go of the environment's last owner is not waited for: its thread ends on its own.
  ~ThreadEnvironment() override;
  ThreadEnvironment(const ThreadEnvironment&) = delete;
  ThreadEnvironment& operator=(const ThreadEnvironment&) = delete;

  bool schedule(Work work) override;
  std::int64_t now() const override;

 private:
  struct State;
  static void serve(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::function<std::int64_t()> clock_;
};

// Work started on an environment and waited for as a std::jthread is: going (or joining) asks
// it to stop and waits for it to end. Work that no thread has taken yet by then runs on the
// thread that waits, so waiting never depends on a free thread.
class BackgroundWork {
 public:
  using Work = std::move_only_function<void(std::stop_token)>;

  BackgroundWork() = default;
  // Hands `work` to `environment`; it runs on the caller's thread when join() or going does.
  BackgroundWork(Environment& environment, Work work);
  ~BackgroundWork();
  BackgroundWork(BackgroundWork&&) noexcept = default;
  BackgroundWork& operator=(BackgroundWork&& other) noexcept;

  // The work's stop token is asked to stop; it goes on to its end.
  void request_stop();
  // Asks the work to stop and waits for its end; nothing once joined.
  void join();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nb_base
