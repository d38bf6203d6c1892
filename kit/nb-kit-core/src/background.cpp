#include "nb_kit_core/background.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <thread>

namespace nb_kit_core::detail {
namespace {

const QEvent::Type kDrain = static_cast<QEvent::Type>(QEvent::registerEventType());

// Threads started as work arrives, up to a limit, that wait for more work for ever. The pools
// are never destroyed, so that work still running when the program ends finds them.
class ThreadPool {
 public:
  explicit ThreadPool(int max) : max_(max) {}

  void run(std::move_only_function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (static_cast<int>(queue_.size()) > idle_ && threads_ < max_) {
      ++threads_;
      std::thread([this] { loop(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [&] { return !queue_.empty(); });
      --idle_;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what it captured goes before the next wait
      lock.lock();
    }
  }

  const int max_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
  int idle_ = 0;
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
    if (e->type() != kDrain) return QObject::event(e);
    std::vector<std::move_only_function<void()>> work;
    {
      std::lock_guard lock(box->mutex_);
      work.swap(box->pending_);
      box->posted_ = false;
    }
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

void run(Pool which, std::move_only_function<void()> job) {
  pool(which).run(std::move(job));
}

}  // namespace nb_kit_core::detail
