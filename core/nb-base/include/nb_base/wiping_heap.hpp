// The second wall behind the wiping types: every block that a program of the tree frees, whoever
// frees it (its own code and the C++ runtime, OpenSSL, libcurl and nghttp2, SQLite, ICU, libzip,
// zlib, glibc's stdio and resolver, Qt), is overwritten with zeros, whole, before it goes back to
// the allocator (core/nb-base/wall/heap.cpp, which cmake/NbModule.cmake links into every
// program). Outside the sanitizers the program replaces malloc, free and their kin by symbol
// interposition, as glibc allows, and hands every block on to glibc's own allocator; under a
// sanitizer the runtime keeps its allocator and the wipe runs in its free hook. Memory that never
// reaches free() is not covered: thread stacks, and the coroutine frames that asio keeps in a
// per-thread cache for reuse.
#pragma once

#include <cstddef>

// For tests and benchmarks: what the wall sees.
namespace nb_base::wiping_heap_testing {

struct FreedBlock {
  const unsigned char* data;
  std::size_t size;       // the whole block
  std::size_t requested;  // what a sized delete said the block held, 0 when unknown
  const void* caller;     // in the code that freed it; null when unknown (sanitizers)
  bool wiped;             // false: just before the wipe; true: just after it, before free
};
using FreeObserver = void (*)(const FreedBlock& block);

// Shows every block freed from now on, on any thread, to `observer` (nullptr: to none), twice:
// before and after its wipe. Blocks that the observer itself frees are not shown to it.
void set_free_observer(FreeObserver observer) noexcept;

// Off: blocks are freed without the wipe, so that a benchmark can weigh the wall.
void set_wiping(bool on) noexcept;

}  // namespace nb_base::wiping_heap_testing
