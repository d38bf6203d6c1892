// The second wall: every block the test program frees, through operator delete or through one of
// the C libraries routed at start-up, is shown to the observer with the secret still in it and
// then again wiped whole.
#include "nb_base/wiping_heap.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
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

// What happened to the blocks that held the marker while it is alive.
struct MarkedBlocks {
  static inline std::atomic<int> seen = 0;  // shown with the marker, before the wipe
  static inline std::atomic<int> left = 0;  // still holding a byte after the wipe
  static inline std::atomic<FreeRoute> route = FreeRoute::Program;
  static inline std::atomic<const unsigned char*> marked = nullptr;

  MarkedBlocks() {
    seen = left = 0;
    marked = nullptr;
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
      route = block.route;
      marked = block.data;
    } else if (block.data == marked.load()) {
      if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != 0; })) ++left;
      marked = nullptr;
    }
  }
};

TEST(WipingHeap, EveryLibraryIsRouted) {
  const WipingRoutes routes = install_wiping_allocator();
  EXPECT_TRUE(routes.openssl);
  EXPECT_TRUE(routes.curl);
  EXPECT_TRUE(routes.icu);
  EXPECT_TRUE(routes.sqlite);
}

struct alignas(64) Aligned {
  char text[128];
};

TEST(WipingHeap, EveryRouteWipesTheWholeBlock) {
  const std::string text(kMarker);
  const std::pair<std::string, std::pair<FreeRoute, std::function<void()>>> cases[] = {
      {"new[] and unsized delete[]",
       {FreeRoute::Program,
        [&] {
          char* p = new char[text.size()];
          std::copy(text.begin(), text.end(), p);
          delete[] p;
        }}},
      {"std::string, sized delete", {FreeRoute::Program, [&] { std::string s = text + text; }}},
      {"aligned new",
       {FreeRoute::Program,
        [&] {
          auto a = std::make_unique<Aligned>();
          std::copy(text.begin(), text.end(), a->text);
        }}},
      {"nothrow new",
       {FreeRoute::Program,
        [&] {
          char* p = new (std::nothrow) char[text.size()];
          std::copy(text.begin(), text.end(), p);
          ::operator delete[](p, std::nothrow);
        }}},
      {"OpenSSL", {FreeRoute::OpenSsl, [&] { OPENSSL_free(OPENSSL_strdup(text.c_str())); }}},
      {"OpenSSL realloc that moves",
       {FreeRoute::OpenSsl,
        [&] {
          void* p = OPENSSL_strdup(text.c_str());
          OPENSSL_free(OPENSSL_realloc(p, 1 << 16));
        }}},
      {"libcurl",
       {FreeRoute::Curl,
        [&] { curl_free(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()))); }}},
      {"SQLite", {FreeRoute::Sqlite, [&] { sqlite3_free(sqlite3_mprintf("%s", text.c_str())); }}},
      {"ICU",
       {FreeRoute::Icu, [&] { icu::UnicodeString s = icu::UnicodeString::fromUTF8(text + text); }}},
  };
  for (const auto& [name, c] : cases) {
    MarkedBlocks blocks;
    c.second();
    EXPECT_GE(blocks.seen.load(), 1) << name;
    EXPECT_EQ(blocks.route.load(), c.first) << name;
    EXPECT_EQ(blocks.left.load(), 0) << name;
  }
}

// A growing block moves through wiping_realloc, never through realloc, which would free the
// old one unwiped.
TEST(WipingHeap, ReallocWipesTheBlockItLeaves) {
  void* p = wiping_malloc(kMarker.size());
  std::copy(kMarker.begin(), kMarker.end(), static_cast<char*>(p));
  MarkedBlocks blocks;
  void* grown = wiping_realloc(p, 1 << 20);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::string_view(static_cast<char*>(grown), kMarker.size()), kMarker);
  EXPECT_EQ(blocks.seen.load(), 1);
  EXPECT_EQ(blocks.left.load(), 0);
  // Shrinking by less than half keeps the block; by more it moves again.
  EXPECT_EQ(wiping_realloc(grown, (1 << 20) - 100), grown);
  void* small = wiping_realloc(grown, 64);
  EXPECT_NE(small, grown);
  EXPECT_EQ(std::string_view(static_cast<char*>(small), kMarker.size()), kMarker);
  EXPECT_EQ(blocks.seen.load(), 2);
  EXPECT_EQ(wiping_realloc(small, 0), nullptr);
  EXPECT_EQ(blocks.seen.load(), 3);
  EXPECT_EQ(blocks.left.load(), 0);
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own check of sized deletes is gone with its operator delete; ours stands in.
TEST(WipingHeapDeathTest, SizedDeleteOfTheWrongSizeStops) {
  EXPECT_DEATH(::operator delete(::operator new(32), 16), "sized delete of 16 bytes");
}
#endif

}  // namespace
}  // namespace nb_base
