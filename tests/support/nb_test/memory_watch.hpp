// What a test sees of the allocation functions that freed_blocks.hpp installs: every freed block
// and the most memory held at once. Other sources of the same program include this alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace nb_test {

using FreeObserver = void (*)(const unsigned char* block, std::size_t size);

namespace freed_blocks_detail {

inline constexpr std::size_t kHeader = alignof(std::max_align_t);
inline FreeObserver observer = nullptr;
inline std::atomic<std::size_t> live{0}, peak{0};

inline void* allocate(std::size_t size) noexcept {
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  const std::size_t now = live.fetch_add(size) + size;
  std::size_t high = peak.load();
  while (now > high && !peak.compare_exchange_weak(high, now)) {
  }
  return raw + kHeader;
}

inline void release(void* p) noexcept {
  if (p == nullptr) return;
  auto* raw = static_cast<unsigned char*>(p) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, raw, sizeof size);
  if (FreeObserver current = observer) {
    observer = nullptr;  // the observer may allocate
    current(static_cast<unsigned char*>(p), size);
    observer = current;
  }
  live.fetch_sub(size);
  std::free(raw);
}

}  // namespace freed_blocks_detail

// The most memory held at once by allocations since it was made, over what was held then (one
// measurement at a time).
class PeakMemory {
 public:
  PeakMemory() noexcept : base_(freed_blocks_detail::live.load()) {
    freed_blocks_detail::peak.store(base_);
  }
  std::size_t bytes() const noexcept { return freed_blocks_detail::peak.load() - base_; }

 private:
  std::size_t base_;
};

// Shows every block freed from now on to `observer` (nullptr: to none).
inline void set_free_observer(FreeObserver observer) noexcept {
  freed_blocks_detail::observer = observer;
}

// While it lives, counts the freed blocks that still hold the marker text somewhere.
class FreedWithMarker {
 public:
  explicit FreedWithMarker(std::string_view marker) {
    marker_ = marker;
    count_ = 0;
    set_free_observer(&observe);
  }
  FreedWithMarker(const FreedWithMarker&) = delete;
  FreedWithMarker& operator=(const FreedWithMarker&) = delete;
  ~FreedWithMarker() { set_free_observer(nullptr); }
  int count() const noexcept { return count_; }

 private:
  static void observe(const unsigned char* block, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(block), size);
    if (bytes.find(marker_) != std::string_view::npos) ++count_;
  }
  static inline std::string_view marker_;
  static inline int count_ = 0;
};

}  // namespace nb_test
