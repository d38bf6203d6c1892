#include "nb_base/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace nb_base {
namespace {

// Threads take small blocks in turn rather than one share each: on a busy machine a thread
// that gets no core for a while leaves its work to the others instead of holding up the end.
constexpr std::size_t kBlocksPerThread = 8;
constexpr std::size_t kMostThreads = 16;  // callers included; more buys nothing for our work

// One parallel_for call; it lives on its caller's stack.
struct Job {
  Job(const RangeWork& w, std::size_t n, std::size_t b, std::size_t most)
      : work(w), count(n), block(b), most_helpers(most) {}
  const RangeWork& work;
  std::size_t count;
  std::size_t block;
  std::size_t most_helpers;
  std::atomic<std::size_t> next{0};
  std::size_t helpers = 0;  // under the pool's mutex
  std::condition_variable helpers_gone;
  std::mutex error_mutex;
  std::exception_ptr error;

  bool has_blocks() const { return next.load(std::memory_order_relaxed) < count; }

  void take() noexcept {
    for (;;) {
      const std::size_t begin = next.fetch_add(block, std::memory_order_relaxed);
      if (begin >= count) return;
      try {
        work(begin, std::min(begin + block, count));
      } catch (...) {
        next.store(count, std::memory_order_relaxed);  // the rest is not worth doing
        std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
        return;
      }
    }
  }
};

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Job*> jobs;  // calls with blocks to hand out, oldest first
  bool stop = false;
  std::vector<std::thread> threads;

  // The first call that can use another helper; the caller holds mutex.
  Job* joinable() const {
    for (Job* job : jobs) {
      if (job->helpers < job->most_helpers && job->has_blocks()) return job;
    }
    return nullptr;
  }
  void serve();
};

namespace {
thread_local const void* current_pool = nullptr;           // the pool whose helper this thread is
thread_local const std::stop_token* kept_until = nullptr;  // of the innermost KeepToThisThread
}  // namespace

void WorkerPool::State::serve() {
  current_pool = this;
  std::unique_lock lock(mutex);
  for (;;) {
    Job* job = nullptr;
    wake.wait(lock, [&] { return stop || (job = joinable()) != nullptr; });
    if (stop) return;
    ++job->helpers;
    lock.unlock();
    job->take();
    lock.lock();
    // Its caller may free it once we let go of the lock.
    if (--job->helpers == 0) job->helpers_gone.notify_one();
  }
}

WorkerPool::WorkerPool(std::size_t threads) : state_(std::make_unique<State>()) {
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      state_->threads.emplace_back([state = state_.get()] { state->serve(); });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the callers do its share
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  for (auto& t : state_->threads)
    t.join();
}

std::size_t WorkerPool::threads() const noexcept {
  return state_->threads.size();
}

void WorkerPool::parallel_for(std::size_t count, std::size_t grain, const RangeWork& work) {
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t helpers = state_->threads.size();
  const std::size_t wanted = std::min(helpers + 1, count / grain);
  if (wanted <= 1 || current_pool == state_.get()) {
    if (count > 0) work(0, count);
    return;
  }
  Job job(work, count, std::clamp<std::size_t>(count / (wanted * kBlocksPerThread), 1, grain),
          wanted - 1);
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(&job);
  }
  if (wanted - 1 >= helpers) {
    state_->wake.notify_all();
  } else {
    for (std::size_t i = 0; i + 1 < wanted; ++i)
      state_->wake.notify_one();
  }
  job.take();
  {
    std::unique_lock lock(state_->mutex);
    std::erase(state_->jobs, &job);
    job.helpers_gone.wait(lock, [&] { return job.helpers == 0; });
  }
  if (job.error) std::rethrow_exception(job.error);
}

Executor& pool() {
  // Never destroyed: a thread may still hand it work while the program exits.
  static auto* const shared = new WorkerPool(std::min(usable_cores(), kMostThreads) - 1);
  return *shared;
}

void parallel_for(std::size_t count, std::size_t grain, const RangeWork& work) {
  if (kept_until == nullptr || kept_until->stop_requested())
    return pool().parallel_for(count, grain, work);
  if (count > 0) work(0, count);
}

KeepToThisThread::KeepToThisThread(std::stop_token until) noexcept
    : until_(std::move(until)), outer_(kept_until) {
  kept_until = &until_;
}

KeepToThisThread::~KeepToThisThread() {
  kept_until = outer_;
}

std::vector<std::uint8_t>& scratch_bytes() {
  thread_local std::vector<std::uint8_t> bytes;
  bytes.clear();
  return bytes;
}

}  // namespace nb_base
