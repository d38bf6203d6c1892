// The second wall behind the wiping types: a heap whose every block is overwritten with zeros,
// whole, before it goes back to malloc (core/nb-base/wall/heap.cpp, libc only). The programs
// free their C++ blocks through it (their global operator delete, wall/wiping_new.cpp) and
// install_wiping_allocator() routes the C libraries that allow it through it too (wall/start.cpp
// calls it before main), so that a library's own copies of a secret vanish when it frees them.
// Libraries without such a hook still free with plain free: nghttp2 (libcurl's HTTP/2 header
// tables, which hold the session token), glibc's own buffers (stdio, the resolver), libpsl, libidn2
// and libzip. Asio keeps freed coroutine frames in a per-thread cache for reuse rather than free
// them.
#pragma once

#include <cstddef>

namespace nb_base {

// Who freed a block.
enum class FreeRoute : unsigned char { Program, OpenSsl, Curl, Icu, Sqlite };

// Which C libraries route their heap through the wiping allocator.
struct WipingRoutes {
  bool openssl = false;
  bool curl = false;
  bool icu = false;
  bool sqlite = false;
};

// Routes OpenSSL, libcurl, ICU and SQLite through the wiping allocator and initialises libcurl.
// Call it at start-up before any of them allocates (every program of the tree does, before
// main); a library already in use keeps its own allocator and reads false. Later calls, from
// any thread, return what the first call did.
WipingRoutes install_wiping_allocator() noexcept;

// The wiping allocator: malloc's own blocks, so one of them may still go to plain free and a
// plain malloc block to wiping_free. wiping_realloc never lets realloc free an unwiped block;
// a size of 0 frees the block and returns nullptr.
void* wiping_malloc(std::size_t size) noexcept;
void* wiping_aligned_alloc(std::size_t alignment, std::size_t size) noexcept;
void* wiping_realloc(void* block, std::size_t size, FreeRoute route = FreeRoute::Program) noexcept;
// `requested` is the size the caller asked for, 0 when it does not know; the whole block
// (malloc_usable_size) is wiped either way.
void wiping_free(void* block, FreeRoute route = FreeRoute::Program,
                 std::size_t requested = 0) noexcept;

// For tests and benchmarks: what the wall sees.
namespace wiping_heap_testing {

struct FreedBlock {
  const unsigned char* data;
  std::size_t size;       // the whole block
  std::size_t requested;  // what the caller said it held, 0 when unknown
  FreeRoute route;
  bool wiped;  // false: just before the wipe; true: just after it, before free
};
using FreeObserver = void (*)(const FreedBlock& block);

// Shows every block freed from now on, on any thread, to `observer` (nullptr: to none), twice:
// before and after its wipe. Blocks that the observer itself frees are not shown to it.
void set_free_observer(FreeObserver observer) noexcept;

// Off: blocks are freed without the wipe, so that a benchmark can weigh the wall.
void set_wiping(bool on) noexcept;

}  // namespace wiping_heap_testing

}  // namespace nb_base
