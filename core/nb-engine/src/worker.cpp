#include "worker.hpp"

#include <atomic>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace nb_engine::detail {
namespace {

// The worker threads, joined when the process exits: one still applying a page would otherwise
// run on while the runtime it resumes its caller on, and the libraries it calls, are torn down.
class Workers {
 public:
  bool start(const std::function<void()>& work) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    std::erase_if(threads_, [](Thread& t) {
      if (!t.done->load()) return false;
      t.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread thread([work = std::function<void()>(work), done]() mutable {
        work();
        work = nullptr;  // what it holds goes before the thread counts as done
        done->store(true);
      });
      threads_.push_back({std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Lets no thread start from now on and waits for the running ones.
  void close() {
    std::list<Thread> running;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      running.swap(threads_);
    }
    for (auto& t : running)
      t.thread.join();
  }

 private:
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  bool closed_ = false;
  std::list<Thread> threads_;
};

Workers& workers() {
  // Never destroyed: a caller may still ask for a thread once the process is exiting.
  static Workers* const instance = new Workers;
  // Made on first use, after the runtime whose thread asks: so destroyed, and the workers joined,
  // before it.
  static const struct Closer {
    ~Closer() { instance->close(); }
  } closer;
  return *instance;
}

}  // namespace

bool start_worker(const std::function<void()>& work) {
  return workers().start(work);
}

}  // namespace nb_engine::detail
