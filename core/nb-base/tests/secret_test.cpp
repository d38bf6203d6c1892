#include "nb_base/secret.hpp"

#include <gtest/gtest.h>

#include <string>

#include <sodium.h>

#include "nb_base/random.hpp"
#include "nb_base/unicode.hpp"
#include "nb_test/freed_blocks.hpp"

namespace nb_base {
namespace {

constexpr std::string_view kMarker = "correct horse battery staple";

// What the blocks freed while it is installed contained.
struct FreedBlocks {
  static inline int freed = 0;
  static inline int not_wiped = 0;
  static inline int with_marker = 0;
  static inline int with_utf16_marker = 0;
  static inline std::size_t largest = 0;

  FreedBlocks() {
    freed = not_wiped = with_marker = with_utf16_marker = 0;
    largest = 0;
    nb_test::set_free_observer(&observe);
  }
  ~FreedBlocks() { nb_test::set_free_observer(nullptr); }

  static void observe(const unsigned char* block, std::size_t size) {
    ++freed;
    largest = std::max(largest, size);
    bool zero = true;
    for (std::size_t i = 0; i < size; ++i)
      zero = zero && block[i] == 0;
    if (!zero) ++not_wiped;
    const std::string_view bytes(reinterpret_cast<const char*>(block), size);
    if (bytes.find(kMarker) != std::string_view::npos) ++with_marker;
    std::string utf16;
    for (char c : kMarker)
      utf16 += {c, '\0'};
    if (bytes.find(utf16) != std::string_view::npos) ++with_utf16_marker;
  }
};

TEST(WipingAllocator, WipesTheWholeCapacityOnRelease) {
  FreedBlocks blocks;
  {
    SecretBytes v(1000, 0xAB);
    v.resize(10);       // the bytes past the size still hold 0xAB
    v.shrink_to_fit();  // reallocation: the old 1000-byte block goes back
    EXPECT_EQ(blocks.freed, 1);
    EXPECT_EQ(blocks.largest, 1000u);
  }
  EXPECT_EQ(blocks.freed, 2);
  EXPECT_EQ(blocks.not_wiped, 0);
}

TEST(WipingAllocator, DetectorSeesWhatAPlainStringLeavesBehind) {
  // The control for the tests here: ordinary growth leaves copies of the text in freed memory.
  FreedBlocks blocks;
  {
    std::string plain(kMarker);
    for (int i = 0; i < 8; ++i)
      plain += plain;
  }
  EXPECT_GT(blocks.with_marker, 0);
  EXPECT_GT(blocks.not_wiped, 0);
}

TEST(SecretString, GrowthAndReleaseLeaveNoCopy) {
  const std::string filler(5000, 'y');  // freed after the observer is gone
  FreedBlocks blocks;
  {
    SecretString s(kMarker);
    for (int i = 0; i < 200; ++i)
      s.push_back('x');  // several reallocations
    s.append(filler);
    s.resize(100000, 'z');
    SecretString copy = s;
    SecretString moved = std::move(copy);
    moved = SecretString(kMarker);
    s.clear();
  }
  EXPECT_GE(blocks.freed, 5);
  EXPECT_EQ(blocks.with_marker, 0);
  EXPECT_EQ(blocks.not_wiped, 0);
}

TEST(Unicode, NfkdLeavesNoUnwipedCopy) {
  // "é" and "ﬁ" make the normaliser rewrite the text rather than pass it through.
  const std::string password = std::string(kMarker) + "\xC3\xA9\xEF\xAC\x81";
  ASSERT_TRUE(nfkd("\xC3\xA9").has_value());  // ICU loads its data outside the observed span
  {
    FreedBlocks blocks;
    {
      const auto normalized = nfkd(password);
      ASSERT_TRUE(normalized.has_value());
      EXPECT_TRUE(normalized->view().starts_with(kMarker));
    }
    EXPECT_GE(blocks.freed, 3);  // two UTF-16 buffers and the result
    EXPECT_EQ(blocks.with_marker, 0);
    EXPECT_EQ(blocks.with_utf16_marker, 0);
    EXPECT_EQ(blocks.not_wiped, 0);
  }
}

TEST(SecretString, KeepsNulTerminatorThroughEdits) {
  SecretString s("abc");
  s.push_back('d');
  s.append("ef");
  EXPECT_EQ(s.view(), "abcdef");
  EXPECT_EQ(std::strlen(s.c_str()), 6u);
  s.resize(2);
  EXPECT_EQ(s.view(), "ab");
  SecretString moved(std::move(s));
  EXPECT_EQ(moved.view(), "ab");
  EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  EXPECT_EQ(s.c_str()[0], '\0');
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.data()[0], '\0');
}

TEST(SecretString, ClearWipesInPlace) {
  SecretString s(kMarker);
  s.resize(4);  // the rest of the text stays in the storage past the end
  const char* storage = s.data();
  s.clear();
  // clear() keeps the storage, so its old bytes can be read through the same buffer.
  EXPECT_EQ(s.data(), storage);
  EXPECT_EQ(std::string_view(storage, kMarker.size()), std::string(kMarker.size(), '\0'));
}

TEST(SecretArray, WipesOnDestruction) {
  alignas(SecretArray<16>) unsigned char storage[sizeof(SecretArray<16>)];
  auto* key = new (storage) SecretArray<16>();
  for (auto& b : *key)
    b = 0xCD;
  key->~SecretArray<16>();
  // The storage is ours, so its bytes may be read after the object's lifetime.
  for (unsigned char b : storage)
    EXPECT_EQ(b, 0);
}

TEST(Random, FillsAndStaysBelowBound) {
  std::array<std::uint8_t, 64> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, b);
  int counts[7] = {};
  for (int i = 0; i < 7000; ++i) {
    const auto v = random_below(7);
    ASSERT_LT(v, 7u);
    ++counts[v];
  }
  for (int c : counts)
    EXPECT_GT(c, 700);  // every value turns up, roughly evenly
}

// libsodium reports a getrandom() failure after start-up through its misuse path, which by
// itself aborts without a word; the process stops with the random source's own failure text.
TEST(RandomDeathTest, LaterSourceFailureStopsWithAMessage) {
  auto draw_then_fail = [] {
    std::uint8_t byte = 0;
    random_bytes({&byte, 1});
    sodium_misuse();
  };
  EXPECT_DEATH(draw_then_fail(), "OS RNG unavailable");
}

}  // namespace
}  // namespace nb_base
