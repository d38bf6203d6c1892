#include "nb_base/environment.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace nb_base {

struct ThreadEnvironment::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Work> queue;
  std::vector<std::thread> threads;
  std::size_t max_threads = 1;
  std::size_t idle = 0;
  bool stopping = false;
};

// Each thread holds the state, so that one left to end on its own finds it still there.
void ThreadEnvironment::serve(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    state->wake.wait(lock, [&] { return !state->queue.empty() || state->stopping; });
    --state->idle;
    if (state->queue.empty()) return;  // stopping, and nothing left to do
    Environment::Work work = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // what it holds goes before the next work, or the join, on this thread
    lock.lock();
  }
}

std::int64_t system_unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

ThreadEnvironment::ThreadEnvironment(std::size_t max_threads, std::function<std::int64_t()> clock)
    : state_(std::make_shared<State>()), clock_(std::move(clock)) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
}

ThreadEnvironment::~ThreadEnvironment() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    threads.swap(state_->threads);
  }
  state_->wake.notify_all();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();  // the work running here let go of the last owner
    else
      thread.join();
  }
}

bool ThreadEnvironment::schedule(Work work) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return false;
  state_->queue.push_back(std::move(work));
  if (state_->idle < state_->queue.size() && state_->threads.size() < state_->max_threads) {
    try {
      state_->threads.emplace_back([state = state_] { serve(state); });
    } catch (const std::system_error&) {
      if (state_->threads.empty()) {
        state_->queue.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  state_->wake.notify_one();
  return true;
}

std::int64_t ThreadEnvironment::now() const {
  return clock_ ? clock_() : system_unix_now();
}

struct BackgroundWork::State {
  std::mutex mutex;
  std::condition_variable ended;
  std::stop_source stop;
  Work work;  // none once a thread has taken it
  bool running = false;
  bool done = false;

  // Runs the work when no thread has taken it yet.
  void run() {
    std::unique_lock lock(mutex);
    if (!work) return;
    Work taken = std::move(work);
    work = nullptr;
    running = true;
    lock.unlock();
    taken(stop.get_token());
    taken = nullptr;  // what it holds goes before the wait ends
    lock.lock();
    done = true;
    ended.notify_all();
  }
};

BackgroundWork::BackgroundWork(Environment& environment, Work work)
    : state_(std::make_shared<State>()) {
  state_->work = std::move(work);
  environment.schedule([state = state_] { state->run(); });
}

BackgroundWork::~BackgroundWork() {
  join();
}

BackgroundWork& BackgroundWork::operator=(BackgroundWork&& other) noexcept {
  if (this != &other) {
    join();
    state_ = std::move(other.state_);
  }
  return *this;
}

void BackgroundWork::request_stop() {
  if (state_) state_->stop.request_stop();
}

void BackgroundWork::join() {
  if (!state_) return;
  const auto state = std::exchange(state_, nullptr);
  state->stop.request_stop();
  state->run();
  std::unique_lock lock(state->mutex);
  state->ended.wait(lock, [&] { return state->done || !state->running; });
}

}  // namespace nb_base
