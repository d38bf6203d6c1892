// Linked into every program of the tree (cmake/NbModule.cmake): the global allocation functions
// free through the wiping heap, so each block a program frees is overwritten first. The
// functions are weak: a test program that must count or fail allocations can still define its
// own (and then frees unwiped).
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "nb_base/wiping_heap.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#include <sanitizer/common_interface_defs.h>
#define NB_ASAN 1
#endif

namespace {

using nb_base::wiping_free;

// A request for 0 bytes becomes 1, because operator new must return a non-null pointer even then,
// and a null here counts as failure. Alignments up to that of max_align_t take the plain call; a
// larger one, such as 64 where that limit is 16, takes the aligned call.
void* allocate(std::size_t size, std::size_t alignment) noexcept {
  if (size == 0) size = 1;
  return alignment <= alignof(std::max_align_t) ? nb_base::wiping_malloc(size)
                                                : nb_base::wiping_aligned_alloc(alignment, size);
}

// Retries until a block comes back or no new-handler is installed. The handler is read afresh each
// round, so one that installs another or removes itself takes effect at once; one that returns
// without changing anything makes this loop run on while memory stays short.
void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void* block = allocate(size, alignment)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// Goes through the throwing form so that the new-handler gets its turn here too. Whatever it
// throws must be caught, since an exception leaving a noexcept function ends the process.
void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
  try {
    return allocate_or_throw(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

// AddressSanitizer cannot see a sized delete that names the wrong size once these functions
// stand in for its own; its allocator knows each block's exact size, so check it here.
void release_sized(void* block, std::size_t size) noexcept {
#ifdef NB_ASAN
  // Deleting null is legal and skips the check. A size of 0 is compared as 1, matching what
  // allocate asked for; a 24-byte block deleted as 16 bytes stops the program before the block is
  // freed.
  if (block != nullptr && malloc_usable_size(block) != (size == 0 ? 1 : size)) {
    std::fprintf(stderr, "nimbrale: sized delete of %zu bytes for a block of %zu\n", size,
                 malloc_usable_size(block));
    __sanitizer_print_stack_trace();
    std::abort();
  }
#endif
  wiping_free(block, nb_base::FreeRoute::Program, size);
}

// Equal to the limit in allocate, so the forms without an alignment argument take the plain call.
constexpr std::size_t kDefault = alignof(std::max_align_t);

}  // namespace

// None of these forms calls another, so a test that defines only this one leaves the array,
// nothrow and aligned forms as they are here.
[[gnu::weak]] void* operator new(std::size_t size) {
  return allocate_or_throw(size, kDefault);
}
[[gnu::weak]] void* operator new[](std::size_t size) {
  return allocate_or_throw(size, kDefault);
}
[[gnu::weak]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, kDefault);
}
[[gnu::weak]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, kDefault);
}
[[gnu::weak]] void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
[[gnu::weak]] void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
[[gnu::weak]] void* operator new(std::size_t size, std::align_val_t alignment,
                                 const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(alignment));
}
[[gnu::weak]] void* operator new[](std::size_t size, std::align_val_t alignment,
                                   const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(alignment));
}

[[gnu::weak]] void operator delete(void* block) noexcept {
  wiping_free(block);
}
[[gnu::weak]] void operator delete[](void* block) noexcept {
  wiping_free(block);
}
// A nothrow new expression calls this form by itself only when the object's constructor throws.
[[gnu::weak]] void operator delete(void* block, const std::nothrow_t&) noexcept {
  wiping_free(block);
}
[[gnu::weak]] void operator delete[](void* block, const std::nothrow_t&) noexcept {
  wiping_free(block);
}
[[gnu::weak]] void operator delete(void* block, std::size_t size) noexcept {
  release_sized(block, size);
}
[[gnu::weak]] void operator delete[](void* block, std::size_t size) noexcept {
  release_sized(block, size);
}
// The alignment can be dropped because wiping_free takes plain and aligned blocks back through the
// same call.
[[gnu::weak]] void operator delete(void* block, std::align_val_t) noexcept {
  wiping_free(block);
}
[[gnu::weak]] void operator delete[](void* block, std::align_val_t) noexcept {
  wiping_free(block);
}
[[gnu::weak]] void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  wiping_free(block);
}
[[gnu::weak]] void operator delete[](void* block, std::align_val_t,
                                     const std::nothrow_t&) noexcept {
  wiping_free(block);
}
[[gnu::weak]] void operator delete(void* block, std::size_t size, std::align_val_t) noexcept {
  release_sized(block, size);
}
[[gnu::weak]] void operator delete[](void* block, std::size_t size, std::align_val_t) noexcept {
  release_sized(block, size);
}
