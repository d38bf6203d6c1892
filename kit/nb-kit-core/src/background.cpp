#include "nb_kit_core/background.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace nb_kit_core::detail {
namespace {

const QEvent::Type kDrain = static_cast<QEvent::Type>(QEvent::registerEventType());

// Threads started as work arrives, up to a limit, that wait for more work for ever. A thread
// that finished a job looks for the next one for a moment before it sleeps: the calls of one
// sequence (unlock, read, lock) then reach a thread that is awake, with no wake-up on either
// side. Of the sleeping threads, the one that went idle last takes the next job: its caches are
// the warm ones. The pools are never destroyed, so that work still running when the program
// ends finds them.
class ThreadPool {
 public:
  explicit ThreadPool(int max) : max_(max) {}

  void run(std::move_only_function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    queued_.store(queue_.size(), std::memory_order_release);
    // Each looking thread takes one job before it could sleep.
    if (queue_.size() <= looking_) return;
    if (!idle_.empty()) {
      Worker* next = idle_.back();
      idle_.pop_back();
      next->woken = true;
      next->wake.notify_one();
    } else if (threads_ < max_) {
      ++threads_;
      std::thread([this] { loop(); }).detach();
    }
    // Otherwise a busy thread takes the job when it is done with its own.
  }

 private:
  struct Worker {
    std::condition_variable wake;
    bool woken = false;
  };

  // About the time the caller takes to answer one call and make the next.
  static constexpr auto kLook = std::chrono::microseconds(50);

  void look(std::unique_lock<std::mutex>& lock) {
    ++looking_;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kLook;
    while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    lock.lock();
    --looking_;
  }

  void loop() {
    Worker self;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) look(lock);
      while (queue_.empty()) {
        self.woken = false;
        idle_.push_back(&self);
        self.wake.wait(lock, [&] { return self.woken; });
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_release);
      lock.unlock();
      job();
      job = nullptr;  // what it captured goes before the next wait
      lock.lock();
    }
  }

  const int max_;
  std::mutex mutex_;
  std::deque<std::move_only_function<void()>> queue_;
  std::atomic<std::size_t> queued_ = 0;  // queue_.size(), for the looking threads
  std::vector<Worker*> idle_;            // the last one went idle last
  std::size_t looking_ = 0;
  int threads_ = 0;
};

ThreadPool& pool(Pool which) {
  static auto* shared =
      new ThreadPool(static_cast<int>(std::max(4u, std::thread::hardware_concurrency())));
  static auto* tasks = new ThreadPool(32);
  return which == Pool::shared ? *shared : *tasks;
}

}  // namespace

// The thread's receiver of posted work; it lives as long as the thread.
struct Mailbox::Impl : QObject {
  std::shared_ptr<Mailbox> box;

  bool event(QEvent* e) override {
    std::vector<std::move_only_function<void()>> work;
    bool ours;
    {
      // First the lock: the event was made on the posting thread under it, and Qt's own hand-over
      // is one that the thread sanitizer cannot see.
      std::lock_guard lock(box->mutex_);
      ours = e->type() == kDrain;
      if (ours) {
        work.swap(box->pending_);
        box->posted_ = false;
      }
    }
    if (!ours) return QObject::event(e);
    for (auto& f : work)
      f();
    return true;
  }

  ~Impl() override {
    std::vector<std::move_only_function<void()>> dropped;
    std::lock_guard lock(box->mutex_);
    box->impl_ = nullptr;
    dropped.swap(box->pending_);
  }
};

std::shared_ptr<Mailbox> Mailbox::current() {
  thread_local std::unique_ptr<Impl> impl;
  if (!impl) {
    impl = std::make_unique<Impl>();
    impl->box = std::make_shared<Mailbox>(impl.get());
  }
  return impl->box;
}

void Mailbox::post(std::move_only_function<void()> f) {
  std::unique_lock lock(mutex_);
  if (impl_ == nullptr) {
    lock.unlock();
    return;  // f goes here, outside the lock
  }
  pending_.push_back(std::move(f));
  if (!posted_) {
    posted_ = true;
    // Under the lock: the thread cannot end its mailbox meanwhile.
    QCoreApplication::postEvent(impl_, new QEvent(kDrain));
  }
}

bool Handoff::waitBriefly(bool wait) {
  // About what one short core call takes (a read, a lock, an unlock with the local key): longer
  // work leaves the thread to its event loop, having held it up no longer than this.
  constexpr auto kWait = std::chrono::microseconds(200);
  if (wait) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (state_.load(std::memory_order_acquire) == kRunning &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  }
  return state_.exchange(kLeft, std::memory_order_acq_rel) == kFinished;
}

void run(Pool which, std::move_only_function<void()> job) {
  pool(which).run(std::move(job));
}

}  // namespace nb_kit_core::detail
