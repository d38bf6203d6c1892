// Work that splits into independent ranges (decrypting or decoding many records) run on several
// short-lived threads, the caller's among them, when there is enough of it to pay for them.
#pragma once

#include <cstddef>
#include <functional>

namespace nb_base {

// Calls work(begin, end) over disjoint ranges covering [0, count) on at most 8 threads (one for
// each `grain` of work), the caller's among them; returns when all are done. Split work comes in
// ranges of at most `grain`; work too small for two threads is one call on the caller's thread.
// `work` must not throw. Without spare threads everything runs on the caller's thread.
void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t begin, std::size_t end)>& work);

}  // namespace nb_base
