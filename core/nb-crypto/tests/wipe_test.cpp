// Secrets that pass through sealing and opening leave no copy in freed memory. This test program
// replaces the global allocation functions so that every block can be searched for a marker
// just before it goes back to malloc.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "nb_base/json.hpp"
#include "nb_crypto/item.hpp"
#include "nb_crypto/keys.hpp"
#include "nb_crypto/pairing.hpp"
#include "test_util.hpp"

namespace {

constexpr std::string_view kMarker = "Zq7-correct-horse-battery-staple-Zq7";

bool g_watching = false;
int g_blocks_with_marker = 0;

void* allocate(std::size_t size) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (g_watching && memmem(p, malloc_usable_size(p), kMarker.data(), kMarker.size()) != nullptr)
    ++g_blocks_with_marker;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}

namespace nb_crypto {
namespace {

using test::Bytes;

// Counts the freed blocks that held the marker while it is alive.
struct FreedBlocks {
  FreedBlocks() {
    g_blocks_with_marker = 0;
    g_watching = true;
  }
  ~FreedBlocks() { g_watching = false; }
  int with_marker() const { return g_blocks_with_marker; }
};

// Several copies, so that buffers grow past their first size while holding it.
Bytes marked_plaintext() {
  Bytes pt;
  for (int i = 0; i < 8; ++i)
    pt.insert(pt.end(), kMarker.begin(), kMarker.end());
  return pt;
}

TEST(Wiping, DetectorSeesAPlainCopy) {
  const Bytes pt = marked_plaintext();
  FreedBlocks blocks;
  { Bytes copy = pt; }
  EXPECT_EQ(blocks.with_marker(), 1);
}

TEST(Wiping, SealingAndOpeningLeaveNoCopy) {
  const Bytes pt = marked_plaintext();
  const auto id = nb_base::Uuid::v4();
  const SymKey vault_key = SymKey::generate();
  const AccountKeyset keyset = AccountKeyset::generate(id);
  const PairingKeypair a = PairingKeypair::generate();
  const PairingKeypair b = PairingKeypair::generate();
  const Bytes psk(32, 7);

  FreedBlocks blocks;
  {
    auto item = seal_item(id, id, id, vault_key, pt);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(open_item(id, id, id, vault_key, *item).value(),
              nb_base::SecretBytes(pt.begin(), pt.end()));
    auto sealed = seal_to(id, keyset.encryption().public_bytes(), pt, {});
    ASSERT_TRUE(sealed.has_value());
    EXPECT_TRUE(keyset.encryption().open(*sealed, {}).has_value());
    auto bundle = pairing::seal(a, b.public_bytes(), psk, psk, pt);
    ASSERT_TRUE(bundle.has_value());
    EXPECT_TRUE(pairing::open(b, a.public_bytes(), psk, psk, *bundle).has_value());
  }
  EXPECT_EQ(blocks.with_marker(), 0);
}

// An opened item is JSON; reading it must not leave its strings behind either.
TEST(Wiping, ReadingAnOpenedItemAsJsonLeavesNoCopy) {
  const auto id = nb_base::Uuid::v4();
  const SymKey vault_key = SymKey::generate();
  std::string json = "{\"password\":\"";
  for (int i = 0; i < 8; ++i)
    json += kMarker;
  json += "\"}";
  auto item = seal_item(id, id, id, vault_key, test::bytes_of(json));
  ASSERT_TRUE(item.has_value());
  std::fill(json.begin(), json.end(), '\0');

  FreedBlocks blocks;
  {
    const auto plaintext = open_item(id, id, id, vault_key, *item);
    ASSERT_TRUE(plaintext.has_value());
    const auto value = nb_base::json::parse(
        std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
    ASSERT_TRUE(value.has_value());
    ASSERT_NE(value->find("password"), nullptr);
  }
  EXPECT_EQ(blocks.with_marker(), 0);
}

}  // namespace
}  // namespace nb_crypto
