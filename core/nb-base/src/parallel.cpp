#include "nb_base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace nb_base {

void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t, std::size_t)>& work) {
  constexpr std::size_t kMaxThreads = 8;
  constexpr std::size_t kBlocksPerThread = 8;
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::min({kMaxThreads, cores, std::max<std::size_t>(1, count / grain)});
  if (threads == 1) {
    if (count > 0) work(0, count);
    return;
  }
  // Threads take small blocks in turn rather than one share each: on a busy machine a thread
  // that gets no core for a while leaves its work to the others instead of holding up the end.
  const std::size_t block = std::clamp<std::size_t>(count / (threads * kBlocksPerThread), 1, grain);
  std::atomic<std::size_t> next{0};
  auto take = [&] {
    for (;;) {
      const std::size_t begin = next.fetch_add(block, std::memory_order_relaxed);
      if (begin >= count) return;
      work(begin, std::min(begin + block, count));
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(take);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the others do its share
    }
  }
  take();
  for (auto& t : pool)
    t.join();
}

}  // namespace nb_base
