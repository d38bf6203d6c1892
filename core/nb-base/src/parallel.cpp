#include "nb_base/parallel.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace nb_base {

void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t, std::size_t)>& work) {
  constexpr std::size_t kMaxThreads = 8;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min(
      {kMaxThreads, cores, std::max<std::size_t>(1, count / std::max<std::size_t>(grain, 1))});
  const std::size_t chunk = threads == 0 ? count : (count + threads - 1) / threads;
  std::vector<std::thread> pool;
  std::size_t begin = chunk;  // the caller takes the first range
  for (; begin < count; begin += chunk) {
    const std::size_t end = std::min(begin + chunk, count);
    try {
      pool.emplace_back(work, begin, end);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the rest runs here
    }
  }
  work(0, std::min(chunk, count));
  if (begin < count) work(begin, count);
  for (auto& t : pool)
    t.join();
}

}  // namespace nb_base
