// Secrets that pass through sealing and opening leave no copy in freed memory: every block is
// searched for a marker just before it goes back to malloc.
#include <gtest/gtest.h>

#include <string_view>

#include "nb_base/json.hpp"
#include "nb_crypto/item.hpp"
#include "nb_crypto/keys.hpp"
#include "nb_crypto/pairing.hpp"
#include "nb_test/freed_blocks.hpp"
#include "test_util.hpp"

namespace {

constexpr std::string_view kMarker = "Zq7-correct-horse-battery-staple-Zq7";

}  // namespace

namespace nb_crypto {
namespace {

using test::Bytes;

// Several copies, so that buffers grow past their first size while holding it.
Bytes marked_plaintext() {
  Bytes pt;
  for (int i = 0; i < 8; ++i)
    pt.insert(pt.end(), kMarker.begin(), kMarker.end());
  return pt;
}

TEST(Wiping, DetectorSeesAPlainCopy) {
  const Bytes pt = marked_plaintext();
  nb_test::FreedWithMarker blocks(kMarker);
  { Bytes copy = pt; }
  EXPECT_EQ(blocks.count(), 1);
}

TEST(Wiping, SealingAndOpeningLeaveNoCopy) {
  const Bytes pt = marked_plaintext();
  const auto id = nb_base::Uuid::v4();
  const SymKey vault_key = SymKey::generate();
  const AccountKeyset keyset = AccountKeyset::generate(id);
  const PairingKeypair a = PairingKeypair::generate();
  const PairingKeypair b = PairingKeypair::generate();
  const Bytes psk(32, 7);

  nb_test::FreedWithMarker blocks(kMarker);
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
  EXPECT_EQ(blocks.count(), 0);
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

  nb_test::FreedWithMarker blocks(kMarker);
  {
    const auto plaintext = open_item(id, id, id, vault_key, *item);
    ASSERT_TRUE(plaintext.has_value());
    const auto value = nb_base::json::parse(
        std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
    ASSERT_TRUE(value.has_value());
    ASSERT_NE(value->find("password"), nullptr);
  }
  EXPECT_EQ(blocks.count(), 0);
}

}  // namespace
}  // namespace nb_crypto
