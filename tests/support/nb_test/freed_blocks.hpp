// Lets a test look at each block the program frees, just before the wiping heap overwrites it
// (every program of the tree frees through it: its operator delete and the C libraries routed
// at start-up), so a test sees what a program without that wall would leave in freed memory.
// Blocks freed on a fixture's threads (the test sync server's) are not shown.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "nb_base/wiping_heap.hpp"

namespace nb_test {

using FreedBlock = nb_base::wiping_heap_testing::FreedBlock;
using FreeObserver = void (*)(const unsigned char* block, std::size_t size);
using BlockObserver = void (*)(const FreedBlock& block);

namespace freed_blocks_detail {

inline std::atomic<FreeObserver> plain{nullptr};
inline std::atomic<BlockObserver> full{nullptr};
inline thread_local bool fixture_thread = false;

inline void dispatch(const FreedBlock& block) {
  if (fixture_thread) return;
  if (BlockObserver f = full.load(std::memory_order_acquire)) f(block);
  if (block.wiped) return;
  if (FreeObserver p = plain.load(std::memory_order_acquire)) {
    p(block.data, block.requested != 0 ? block.requested : block.size);
  }
}

inline void update() noexcept {
  const bool any = plain.load() != nullptr || full.load() != nullptr;
  nb_base::wiping_heap_testing::set_free_observer(any ? &dispatch : nullptr);
}

}  // namespace freed_blocks_detail

// Shows every block freed from now on, by any route, to `observer` (nullptr: to none), before
// its wipe. The size is what the caller of delete said the block held, else the whole block.
inline void set_free_observer(FreeObserver observer) noexcept {
  freed_blocks_detail::plain.store(observer);
  freed_blocks_detail::update();
}

// The same with the whole block and its route, shown twice: before and after the wipe.
inline void set_block_observer(BlockObserver observer) noexcept {
  freed_blocks_detail::full.store(observer);
  freed_blocks_detail::update();
}

// Blocks that the calling thread frees from now on are shown to no observer.
inline void hide_frees_of_this_thread() noexcept {
  freed_blocks_detail::fixture_thread = true;
}

}  // namespace nb_test
