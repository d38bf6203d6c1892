// Replaces the global allocation functions of the test program that includes it, so that a test
// can look at every block while it is still allocated, just before it is returned to malloc, and
// can measure the most memory held at once (memory_watch.hpp). Include it in exactly one source
// file of a program. Each block carries its size in a header, so even unsized deletes know how
// many bytes to inspect.
#pragma once

#include <cstddef>
#include <new>

#include "nb_test/memory_watch.hpp"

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
