// The wiping heap (nb_base/wiping_heap.hpp). libc only, so that a program that links nothing of
// the core (the native-messaging host) has it too; every program of the tree links this file.
#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "nb_base/wiping_heap.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(NB_THREAD_SANITIZER)
#define NB_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NB_SANITIZER_HEAP 1
#endif
#endif

namespace nb_base::wiping_heap_testing {
namespace {

constinit std::atomic<FreeObserver> g_observer{nullptr};
constinit std::atomic<bool> g_wiping{true};
// Set while this thread runs the observer, whose own frees it must not see.
constinit thread_local bool t_observing = false;

void show(FreeObserver observer, const FreedBlock& block) noexcept {
  if (t_observing) return;
  t_observing = true;
  observer(block);
  t_observing = false;
}

}  // namespace

void set_free_observer(FreeObserver observer) noexcept {
  g_observer.store(observer, std::memory_order_release);
}

void set_wiping(bool on) noexcept {
  g_wiping.store(on, std::memory_order_relaxed);
}

}  // namespace nb_base::wiping_heap_testing

namespace {

using namespace nb_base::wiping_heap_testing;

bool watched() noexcept {
  return g_observer.load(std::memory_order_relaxed) != nullptr ||
         g_wiping.load(std::memory_order_relaxed);
}

// Overwrites the `size` bytes of a block that the code at `caller` frees.
void wipe(void* block, std::size_t size, std::size_t requested, const void* caller) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(block);
  const FreeObserver observer = g_observer.load(std::memory_order_acquire);
  if (observer != nullptr) show(observer, {bytes, size, requested, caller, false});
  if (!g_wiping.load(std::memory_order_relaxed)) return;
  explicit_bzero(block, size);
  if (observer != nullptr) show(observer, {bytes, size, requested, caller, true});
}

[[noreturn]] void stop(const char* text) noexcept {
  const auto ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
  abort();
}

}  // namespace

#ifdef NB_SANITIZER_HEAP

// The runtime's allocator stays; it runs this hook before it takes a block back.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* block);
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}

namespace {

void on_malloc(const volatile void*, std::size_t) {}

void on_free(const volatile void* freed) {
  void* block = const_cast<void*>(freed);
  // A block the runtime does not hold (a double free) is left to it to report.
  if (block == nullptr || !watched() || __sanitizer_get_ownership(block) == 0) return;
  const std::size_t size = __sanitizer_get_allocated_size(block);
  wipe(block, size, size, nullptr);
}

}  // namespace

// Named so that the build's check of every program can find it.
extern "C" [[gnu::constructor(101)]] void nb_wiping_heap_hook() {
  if (__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) == 0)
    stop("nimbrale: the sanitizer runtime took no free hook; stopping\n");
}

#ifdef NB_THREAD_SANITIZER
// ThreadSanitizer's realloc runs the free hook on the old block before it copies it, so the wipe
// would empty the copy: these move the block themselves, the copy before the free.
namespace {

void* reallocate(void* block, std::size_t size) noexcept {
  if (block == nullptr) return malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  const std::size_t have = malloc_usable_size(block);
  void* moved = malloc(size);
  if (moved == nullptr) return nullptr;
  memcpy(moved, block, size < have ? size : have);
  free(block);
  return moved;
}

}  // namespace

extern "C" void* realloc(void* block, std::size_t size) noexcept {
  return reallocate(block, size);
}

extern "C" void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return reallocate(block, total);
}
#endif

#else

// glibc's own allocator, under the names it keeps for a program that replaces malloc.
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

using UsableSize = std::size_t (*)(void*) noexcept;
constinit std::atomic<UsableSize> g_usable_size{nullptr};
constinit thread_local bool t_resolving = false;

// glibc's malloc_usable_size, which has no other name once this program replaces it. Null only
// for a free inside the lookup itself.
UsableSize glibc_usable_size() noexcept {
  if (UsableSize f = g_usable_size.load(std::memory_order_acquire)) return f;
  if (t_resolving) return nullptr;
  t_resolving = true;
  const int saved = errno;
  auto* f = reinterpret_cast<UsableSize>(dlsym(RTLD_NEXT, "malloc_usable_size"));
  errno = saved;
  t_resolving = false;
  if (f == nullptr) stop("nimbrale: glibc's malloc_usable_size is missing; stopping\n");
  g_usable_size.store(f, std::memory_order_release);
  return f;
}

void release(void* block, const void* caller, std::size_t requested = 0) noexcept {
  if (block == nullptr) return;
  if (watched()) {
    // Blocks freed while the lookup runs hold only its own error texts.
    if (UsableSize usable = glibc_usable_size()) wipe(block, usable(block), requested, caller);
  }
  __libc_free(block);
}

// glibc's realloc would free a moved block unwiped, and shrinking in place frees the tail
// unwiped: move the block here. One that still fits and is not mostly empty stays.
void* reallocate(void* block, std::size_t size, const void* caller) noexcept {
  if (block == nullptr) return __libc_malloc(size);
  if (size == 0) {
    release(block, caller);
    return nullptr;
  }
  UsableSize usable = glibc_usable_size();
  if (usable == nullptr) return __libc_realloc(block, size);
  const std::size_t have = usable(block);
  if (size <= have && size >= have / 2) return block;
  void* moved = __libc_malloc(size);
  if (moved == nullptr) return nullptr;  // the old block stays, as realloc leaves it
  memcpy(moved, block, size < have ? size : have);
  release(block, caller);
  return moved;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  return __libc_malloc(size);
}

void free(void* block) noexcept {
  release(block, __builtin_return_address(0));
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept {
  return reallocate(block, size, __builtin_return_address(0));
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return reallocate(block, total, __builtin_return_address(0));
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  const std::size_t words = alignment / sizeof(void*);
  if (alignment % sizeof(void*) != 0 || words == 0 || (words & (words - 1)) != 0) return EINVAL;
  const int saved = errno;
  void* aligned = __libc_memalign(alignment, size);
  errno = saved;
  if (aligned == nullptr) return ENOMEM;
  *block = aligned;
  return 0;
}

void* valloc(std::size_t size) noexcept {
  return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept {
  return __libc_pvalloc(size);
}

std::size_t malloc_usable_size(void* block) noexcept {
  if (block == nullptr) return 0;
  UsableSize usable = glibc_usable_size();
  return usable != nullptr ? usable(block) : 0;
}

}  // extern "C"

// The C++ runtime's operator new takes its blocks from malloc and its delete gives them to free,
// so these add no wipe: they tell a test's observer what a sized delete says the block held,
// so that it can look at the program's own bytes apart from the allocator's. Weak: a test that
// counts its allocations defines its own.
[[gnu::weak]] void operator delete(void* block) noexcept {
  release(block, __builtin_return_address(0));
}
[[gnu::weak]] void operator delete[](void* block) noexcept {
  release(block, __builtin_return_address(0));
}
[[gnu::weak]] void operator delete(void* block, std::size_t size) noexcept {
  release(block, __builtin_return_address(0), size);
}
[[gnu::weak]] void operator delete[](void* block, std::size_t size) noexcept {
  release(block, __builtin_return_address(0), size);
}
[[gnu::weak]] void operator delete(void* block, std::align_val_t) noexcept {
  release(block, __builtin_return_address(0));
}
[[gnu::weak]] void operator delete[](void* block, std::align_val_t) noexcept {
  release(block, __builtin_return_address(0));
}
[[gnu::weak]] void operator delete(void* block, std::size_t size, std::align_val_t) noexcept {
  release(block, __builtin_return_address(0), size);
}
[[gnu::weak]] void operator delete[](void* block, std::size_t size, std::align_val_t) noexcept {
  release(block, __builtin_return_address(0), size);
}

#endif
