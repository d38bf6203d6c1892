// Replaces the program's allocation functions with ones that count the memory it holds, for the
// tests that bound what reading outside input costs. Blocks still come from malloc and go back
// through free, so the program keeps its wall and its freed-block observers. Include it in
// exactly one source file of a program.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <new>

#include <cstdlib>

namespace nb_test {

namespace counting_detail {

inline std::atomic<std::size_t> live{0}, peak{0};

inline void* counted(void* block) noexcept {
  if (block == nullptr) return nullptr;
  const std::size_t size = malloc_usable_size(block);
  const std::size_t now = live.fetch_add(size) + size;
  std::size_t high = peak.load();
  while (now > high && !peak.compare_exchange_weak(high, now)) {
  }
  return block;
}

inline void release(void* block) noexcept {
  if (block == nullptr) return;
  live.fetch_sub(malloc_usable_size(block));
  std::free(block);
}

inline void* allocate(std::size_t size) {
  if (void* block = counted(std::malloc(size == 0 ? 1 : size))) return block;
  throw std::bad_alloc();
}

}  // namespace counting_detail

// The most memory held at once by the program's allocations since it was made, over what was
// held then (one measurement at a time).
class PeakMemory {
 public:
  PeakMemory() noexcept : base_(counting_detail::live.load()) {
    counting_detail::peak.store(base_);
  }
  std::size_t bytes() const noexcept { return counting_detail::peak.load() - base_; }

 private:
  std::size_t base_;
};

}  // namespace nb_test

void* operator new(std::size_t size) {
  return nb_test::counting_detail::allocate(size);
}
void* operator new[](std::size_t size) {
  return nb_test::counting_detail::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return nb_test::counting_detail::counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return nb_test::counting_detail::counted(std::malloc(size == 0 ? 1 : size));
}
void operator delete(void* block) noexcept {
  nb_test::counting_detail::release(block);
}
void operator delete[](void* block) noexcept {
  nb_test::counting_detail::release(block);
}
void operator delete(void* block, std::size_t) noexcept {
  nb_test::counting_detail::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  nb_test::counting_detail::release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  nb_test::counting_detail::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  nb_test::counting_detail::release(block);
}
