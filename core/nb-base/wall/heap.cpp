// The wiping heap itself: libc only, so that a program that links nothing of the core (the
// native-messaging host) can still free through it.
#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "nb_base/wiping_heap.hpp"

namespace nb_base {
namespace {

using wiping_heap_testing::FreedBlock;
using wiping_heap_testing::FreeObserver;

std::atomic<FreeObserver> g_observer{nullptr};
std::atomic<bool> g_wiping{true};
// Set while this thread runs the observer, whose own frees it must not see.
thread_local bool t_observing = false;

void show(FreeObserver observer, const FreedBlock& block) noexcept {
  if (observer == nullptr || t_observing) return;
  t_observing = true;
  observer(block);
  t_observing = false;
}

void release(void* block, FreeRoute route, std::size_t requested) noexcept {
  if (block == nullptr) return;
  auto* bytes = static_cast<unsigned char*>(block);
  const std::size_t size = malloc_usable_size(block);
  const FreeObserver observer = g_observer.load(std::memory_order_acquire);
  show(observer, {bytes, size, requested, route, false});
  if (g_wiping.load(std::memory_order_relaxed)) {
    explicit_bzero(block, size);
    show(observer, {bytes, size, requested, route, true});
  }
  std::free(block);
}

void* reallocate(void* block, std::size_t size, FreeRoute route) noexcept {
  if (block == nullptr) return std::malloc(size);
  if (size == 0) {
    release(block, route, 0);
    return nullptr;
  }
  // realloc would hand a moved block back unwiped: move it ourselves. A block that still fits
  // and is not mostly empty stays where it is.
  const std::size_t have = malloc_usable_size(block);
  if (size <= have && size >= have / 2) return block;
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;  // the old block stays, as realloc leaves it
  std::memcpy(moved, block, std::min(size, have));
  release(block, route, 0);
  return moved;
}

}  // namespace

void* wiping_malloc(std::size_t size) noexcept {
  return std::malloc(size);
}

void* wiping_aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  void* block = nullptr;
  if (posix_memalign(&block, std::max(alignment, sizeof(void*)), size) != 0) return nullptr;
  return block;
}

void* wiping_realloc(void* block, std::size_t size, FreeRoute route) noexcept {
  return reallocate(block, size, route);
}

void wiping_free(void* block, FreeRoute route, std::size_t requested) noexcept {
  release(block, route, requested);
}

namespace wiping_heap_testing {

void set_free_observer(FreeObserver observer) noexcept {
  g_observer.store(observer, std::memory_order_release);
}

void set_wiping(bool on) noexcept {
  g_wiping.store(on, std::memory_order_relaxed);
}

}  // namespace wiping_heap_testing

}  // namespace nb_base
