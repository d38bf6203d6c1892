// Work that splits into independent ranges (decrypting or decoding many records) runs on one
// pool of threads started once, the caller's thread among them, when there is enough of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace nb_base {

using RangeWork = std::function<void(std::size_t begin, std::size_t end)>;

// Where the core's work runs when it leaves the calling thread.
class Executor {
 public:
  virtual ~Executor() = default;
  // Calls work(begin, end) over disjoint ranges covering [0, count), on the caller's thread
  // and others, and returns when all are done. Split work comes in ranges of at most `grain`;
  // work too small for two threads is one call on the caller's thread. What `work` throws is
  // thrown here once every range has ended (the first exception; the rest are dropped).
  virtual void parallel_for(std::size_t count, std::size_t grain, const RangeWork& work) = 0;
};

// Threads started once and kept: a call starts none, and their heaps stay warm between calls.
// A call from one of its own threads runs on that thread alone. Several callers at once share
// the threads; each caller works on its own call, so none waits for another's.
class WorkerPool final : public Executor {
 public:
  // `threads` helpers besides the callers; fewer when the system gives fewer.
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool() override;  // waits for the helpers to stop
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void parallel_for(std::size_t count, std::size_t grain, const RangeWork& work) override;
  std::size_t threads() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The process's pool: one helper fewer than the cores the process may run on (at most 15),
// started on first use and never stopped.
Executor& pool();

// pool().parallel_for, or the whole range on the caller's thread while it holds a KeepToThisThread.
void parallel_for(std::size_t count, std::size_t grain, const RangeWork& work);

// While one lives, parallel_for on this thread runs on this thread alone until `until` is
// asked to stop: for work done beside other work that needs the cores more for a while
// (reading rows ahead while the keys are derived).
class KeepToThisThread {
 public:
  explicit KeepToThisThread(std::stop_token until) noexcept;
  ~KeepToThisThread();
  KeepToThisThread(const KeepToThisThread&) = delete;
  KeepToThisThread& operator=(const KeepToThisThread&) = delete;

 private:
  std::stop_token until_;
  const std::stop_token* outer_;
};

// Bytes the calling thread keeps for reuse between calls, handed out empty. For data that is
// not secret only: what it held stays in memory until it is overwritten.
std::vector<std::uint8_t>& scratch_bytes();

}  // namespace nb_base
