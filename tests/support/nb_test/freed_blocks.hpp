// Replaces the global allocation functions of the test program that includes it, so that a test
// can look at every block while it is still allocated, just before it is returned to malloc.
// Include it in exactly one source file of a program. Each block carries its size in a header,
// so even unsized deletes know how many bytes to inspect.
#pragma once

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

inline void* allocate(std::size_t size) noexcept {
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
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
  std::free(raw);
}

}  // namespace freed_blocks_detail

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

void* operator new(std::size_t size) {
  if (void* p = nb_test::freed_blocks_detail::allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return nb_test::freed_blocks_detail::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return nb_test::freed_blocks_detail::allocate(size);
}
void operator delete(void* p) noexcept {
  nb_test::freed_blocks_detail::release(p);
}
void operator delete[](void* p) noexcept {
  nb_test::freed_blocks_detail::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  nb_test::freed_blocks_detail::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  nb_test::freed_blocks_detail::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  nb_test::freed_blocks_detail::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  nb_test::freed_blocks_detail::release(p);
}
