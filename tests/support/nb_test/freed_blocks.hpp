// Lets a test look at each block the program frees, just before the wiping heap overwrites it
// (every block of every program of the tree, whoever frees it), so a test sees what a program
// without that wall would leave in freed memory. Blocks freed on a fixture's threads (the test
// sync server's) are not shown.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

inline void program_anchor() {}

}  // namespace freed_blocks_detail

// Which code called free() for a block: the program's own (its code, or the C++ runtime's
// operator delete on its behalf) when `library` is empty, else the library whose file name holds
// `library` ("libnghttp2"). Known only where the program's own malloc and free stand
// (kOwnMalloc): a sanitizer's runtime keeps its own and does not tell.
struct FreedBy {
  std::string_view library;
};
inline constexpr FreedBy kByProgram{};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kOwnMalloc = false;
#elif defined(__has_feature)
inline constexpr bool kOwnMalloc =
    !(__has_feature(address_sanitizer) || __has_feature(thread_sanitizer));
#else
inline constexpr bool kOwnMalloc = true;
#endif

inline bool freed_by(const void* caller, FreedBy by) {
  Dl_info info{};
  if (caller == nullptr || dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
  const std::string_view file(info.dli_fname);
  if (!by.library.empty()) return file.find(by.library) != std::string_view::npos;
  Dl_info program{};
  dladdr(reinterpret_cast<const void*>(&freed_blocks_detail::program_anchor), &program);
  return info.dli_fbase == program.dli_fbase || file.find("libstdc++") != std::string_view::npos;
}

// Shows every block freed from now on to `observer` (nullptr: to none), before its wipe. The size
// is what a sized delete said the block held, else the whole block.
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
  static inline std::atomic<int> count_ = 0;
};

// Keeps a copy of every block freed while it records, as it was before its wipe, so that a test
// can look afterwards for secrets it did not know in advance (a key drawn inside the call, a
// token the server made up). One at a time.
class FreedBlockRecorder {
 public:
  FreedBlockRecorder() {
    {
      std::lock_guard lock(mutex());
      current() = this;
    }
    set_block_observer(&record);
  }
  ~FreedBlockRecorder() { stop(); }
  FreedBlockRecorder(const FreedBlockRecorder&) = delete;
  FreedBlockRecorder& operator=(const FreedBlockRecorder&) = delete;

  void stop() {
    std::lock_guard lock(mutex());
    if (current() != this) return;
    set_block_observer(nullptr);
    current() = nullptr;
  }

  // The blocks that held `bytes`, freed by anyone or by the code `by` names.
  int count(std::string_view bytes, std::optional<FreedBy> by = {}) const {
    std::vector<const void*> callers;
    {
      std::lock_guard lock(mutex());
      for (const auto& b : blocks_) {
        if (std::string_view(data_).substr(b.offset, b.size).find(bytes) != std::string_view::npos)
          callers.push_back(b.caller);
      }
    }
    // Outside the lock: dladdr takes the loader's, which a thread may hold while it frees.
    if (!by) return static_cast<int>(callers.size());
    return static_cast<int>(std::count_if(callers.begin(), callers.end(),
                                          [&](const void* c) { return freed_by(c, *by); }));
  }
  int freed() const {
    std::lock_guard lock(mutex());
    return static_cast<int>(blocks_.size());
  }
  // Blocks with a byte other than zero left after their wipe.
  int left_unwiped() const {
    std::lock_guard lock(mutex());
    return unwiped_;
  }

 private:
  struct Block {
    const void* caller;
    std::size_t offset, size;
  };

  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static FreedBlockRecorder*& current() {
    static FreedBlockRecorder* recorder = nullptr;
    return recorder;
  }
  static void record(const FreedBlock& block) {
    std::lock_guard lock(mutex());
    FreedBlockRecorder* self = current();
    if (self == nullptr) return;
    if (block.wiped) {
      if (std::any_of(block.data, block.data + block.size, [](unsigned char c) { return c; }))
        ++self->unwiped_;
      return;
    }
    self->blocks_.push_back({block.caller, self->data_.size(), block.size});
    self->data_.append(reinterpret_cast<const char*>(block.data), block.size);
  }

  std::string data_;
  std::vector<Block> blocks_;
  int unwiped_ = 0;
};

}  // namespace nb_test
