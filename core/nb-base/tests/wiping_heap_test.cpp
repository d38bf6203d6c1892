// The second wall: every block the test program frees, whoever frees it (its own code, glibc,
// OpenSSL, libcurl, SQLite, ICU), is shown to the observer with the secret still in it and then
// again wiped whole.
#include "nb_base/wiping_heap.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "nb_test/freed_blocks.hpp"

namespace nb_base {
namespace {

constexpr std::string_view kMarker = "Zq7-correct-horse-battery-staple-Zq7";

std::string utf16_of(std::string_view ascii) {
  std::string out;
  for (char c : ascii)
    out += {c, '\0'};
  return out;
}

// Keeps the optimiser from removing an allocation whose block is never read, or the writes to a
// block just before it is freed: call it after them.
template <class T>
T* escape(T* p) {
  asm volatile("" : : "g"(p) : "memory");
  return p;
}

// What happened to the blocks that held the marker while it is alive.
struct MarkedBlocks {
  static inline std::atomic<int> seen = 0;  // shown with the marker, before the wipe
  static inline std::atomic<int> left = 0;  // still holding a byte after the wipe
  static inline std::atomic<const unsigned char*> marked = nullptr;
  static inline std::atomic<const void*> caller = nullptr;

  MarkedBlocks() {
    seen = left = 0;
    marked = nullptr;
    caller = nullptr;
    nb_test::set_block_observer(&observe);
  }
  ~MarkedBlocks() { nb_test::set_block_observer(nullptr); }

  static void observe(const nb_test::FreedBlock& block) {
    const std::string_view bytes(reinterpret_cast<const char*>(block.data), block.size);
    if (!block.wiped) {
      if (bytes.find(kMarker) == std::string_view::npos &&
          bytes.find(utf16_of(kMarker)) == std::string_view::npos) {
        return;
      }
      ++seen;
      marked = block.data;
      caller = block.caller;
    } else if (block.data == marked.load()) {
      if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != 0; })) ++left;
      marked = nullptr;
    }
  }
};

struct Aligned {
  alignas(64) char text[128];
};

void put_marker(void* p) {
  std::memcpy(p, kMarker.data(), kMarker.size());
  escape(p);
}

// Every way a block is handed out and taken back, by the program and by the libraries, freed
// through the same wall; the blocks of the libraries' own frees among them.
TEST(WipingHeap, EveryRouteWipesTheWholeBlock) {
  const std::string text(kMarker);
  struct Case {
    const char* name;
    // The code that calls free, "" for the program; null: not checked (the library's free
    // function ends in a jump to free, which then seems to be called by the program).
    const char* freed_by;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"malloc and free", "",
       [&] {
         void* p = escape(std::malloc(text.size()));
         put_marker(p);
         std::free(p);
       }},
      {"strdup and free", "", [&] { std::free(escape(::strdup(text.c_str()))); }},
      {"calloc", "",
       [&] {
         void* p = escape(std::calloc(4, text.size()));
         put_marker(p);
         std::free(p);
       }},
      {"realloc that moves", "",
       [&] {
         void* p = escape(::strdup(text.c_str()));
         std::free(escape(std::realloc(p, 1 << 16)));
       }},
      {"realloc that shrinks by more than half", "",
       [&] {
         auto* p = static_cast<char*>(escape(std::malloc(4096)));
         put_marker(p + 2048);
         std::free(escape(std::realloc(p, 16)));
       }},
      {"reallocarray", "",
       [&] {
         void* p = escape(::strdup(text.c_str()));
         std::free(escape(::reallocarray(p, 1024, 64)));
       }},
      {"posix_memalign", "",
       [&] {
         void* p = nullptr;
         ASSERT_EQ(::posix_memalign(&p, 256, 512), 0);
         put_marker(escape(p));
         std::free(p);
       }},
      {"aligned_alloc", "",
       [&] {
         void* p = escape(std::aligned_alloc(4096, 4096));
         put_marker(p);
         std::free(p);
       }},
      {"memalign, valloc, pvalloc", "",
       [&] {
         for (void* p : {::memalign(64, 100), ::valloc(100), ::pvalloc(100)}) {
           put_marker(escape(p));
           std::free(p);
         }
       }},
      {"new[] and unsized delete[]", nullptr,
       [&] {
         char* p = new char[text.size()];
         std::copy(text.begin(), text.end(), p);
         delete[] escape(p);
       }},
      {"std::string, sized delete", nullptr,
       [&] {
         std::string s = text + text;
         escape(s.data());
       }},
      {"aligned new", nullptr,
       [&] {
         auto a = std::make_unique<Aligned>();
         std::copy(text.begin(), text.end(), a->text);
         escape(a.get());
       }},
      {"nothrow new", nullptr,
       [&] {
         char* p = new (std::nothrow) char[text.size()];
         std::copy(text.begin(), text.end(), p);
         ::operator delete[](escape(p), std::nothrow);
       }},
      {"stdio's buffer", "libc.so",
       [&] {
         char* buffer = nullptr;
         std::size_t size = 0;
         FILE* f = ::open_memstream(&buffer, &size);
         ASSERT_NE(f, nullptr);
         std::fputs(text.c_str(), f);
         std::fclose(f);
         std::free(buffer);  // the stream's copy, freed by the program
         FILE* g = std::tmpfile();
         ASSERT_NE(g, nullptr);
         std::fputs(text.c_str(), g);
         std::fclose(g);  // its buffer still holds the text, freed inside glibc
       }},
      {"OpenSSL", nullptr, [&] { OPENSSL_free(escape(OPENSSL_strdup(text.c_str()))); }},
      {"OpenSSL realloc that moves", nullptr,
       [&] {
         void* p = escape(OPENSSL_strdup(text.c_str()));
         OPENSSL_free(escape(OPENSSL_realloc(p, 1 << 16)));
       }},
      {"libcurl", nullptr,
       [&] { curl_free(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()))); }},
      // Linked in from its static archive: its frees are the program's own calls.
      {"SQLite", nullptr, [&] { sqlite3_free(escape(sqlite3_mprintf("%s", text.c_str()))); }},
      {"ICU", "libicuuc",
       [&] {
         icu::UnicodeString s = icu::UnicodeString::fromUTF8(text + text);
         escape(&s);
       }},
  };
  for (const auto& c : cases) {
    MarkedBlocks blocks;
    c.run();
    EXPECT_GE(blocks.seen.load(), 1) << c.name;
    EXPECT_EQ(blocks.left.load(), 0) << c.name;
    if (nb_test::kOwnMalloc && c.freed_by != nullptr) {
      // The last block seen with the marker: the stdio case's is glibc's own.
      EXPECT_TRUE(nb_test::freed_by(blocks.caller.load(), {c.freed_by})) << c.name;
    }
  }
}

// A growing block moves, and the one it leaves is wiped; one shrunk a little stays in place.
TEST(WipingHeap, ReallocMovesAndWipesTheBlockItLeaves) {
  if (!nb_test::kOwnMalloc) GTEST_SKIP() << "the sanitizer's realloc is its own";
  void* p = escape(std::malloc(kMarker.size()));
  put_marker(p);
  MarkedBlocks blocks;
  void* grown = escape(std::realloc(p, 1 << 20));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::string_view(static_cast<char*>(grown), kMarker.size()), kMarker);
  EXPECT_EQ(blocks.seen.load(), 1);
  EXPECT_EQ(blocks.left.load(), 0);
  const auto at = reinterpret_cast<std::uintptr_t>(grown);
  void* kept = escape(std::realloc(grown, (1 << 20) - 100));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(kept), at);
  void* small = escape(std::realloc(kept, 64));
  EXPECT_NE(reinterpret_cast<std::uintptr_t>(small), at);
  EXPECT_EQ(std::string_view(static_cast<char*>(small), kMarker.size()), kMarker);
  EXPECT_EQ(blocks.seen.load(), 2);
  EXPECT_EQ(escape(std::realloc(small, 0)), nullptr);
  EXPECT_EQ(blocks.seen.load(), 3);
  EXPECT_EQ(blocks.left.load(), 0);
}

// The replacements answer as glibc's do.
TEST(WipingHeap, ReplacementsKeepTheirContracts) {
  if (!nb_test::kOwnMalloc) GTEST_SKIP() << "the sanitizer's allocator stands";
  void* p = nullptr;
  EXPECT_EQ(::posix_memalign(&p, 24, 8), EINVAL);
  EXPECT_EQ(::posix_memalign(&p, 0, 8), EINVAL);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(::posix_memalign(&p, 128, 8), 0);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 128, 0u);
  EXPECT_GE(::malloc_usable_size(p), 8u);
  std::free(p);
  EXPECT_EQ(::malloc_usable_size(nullptr), 0u);
  errno = 0;
  volatile std::size_t huge = SIZE_MAX / 2;
  EXPECT_EQ(::reallocarray(nullptr, huge, 3), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  auto* zeros = static_cast<unsigned char*>(escape(std::calloc(1000, 4)));
  EXPECT_TRUE(std::all_of(zeros, zeros + 4000, [](unsigned char c) { return c == 0; }));
  std::free(zeros);
  std::free(nullptr);
}

}  // namespace
}  // namespace nb_base
