// Blobs sealed once and kept in tests/data: the labels, layouts and algorithms they depend on
// are fixed forever, so each must still open to what was sealed.
#include <gtest/gtest.h>

#include <string>

#include "nb_crypto/aad.hpp"
#include "nb_crypto/item.hpp"
#include "nb_crypto/keys.hpp"
#include "test_util.hpp"

namespace nb_crypto {
namespace {

using nb_base::Uuid;
using test::hex;
using test::unhex;

// Opens the stored blobs as a chain: the unlock key opens the keyset, the keyset opens the vault
// key, and the vault key opens the metadata and the item. A broken early link therefore fails the
// later tests too.
struct StoredForms : ::testing::Test {
  // Must stay the first member, because the ids below are initialized from it in declaration
  // order.
  const nlohmann::json data = test::load_json("stored_forms.json");
  const Uuid account = test::uuid(data["account_id"].get<std::string>());
  const Uuid vault = test::uuid(data["vault_id"].get<std::string>());
  const Uuid item = test::uuid(data["item_id"].get<std::string>());

  // Each envelope is stored as JSON text inside a JSON string, so it is parsed a second time here.
  // If that fails, the failure is recorded and an empty envelope is returned, because ASSERT
  // macros cannot be used in a function that returns a value.
  static nb_proto::Envelope envelope(const nlohmann::json& text) {
    auto read = nb_proto::from_json(text.get<std::string>());
    EXPECT_TRUE(read.has_value()) << text;
    return read.value_or(nb_proto::Envelope{});
  }
  static std::string text_of(const nb_base::SecretBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }
  AccountKeyset keyset() const {
    const test::Bytes unlock_bytes = unhex(data["unlock_key_hex"].get<std::string>());
    // The stored hex must decode to 32 bytes, as the span does not check it.
    const SymKey unlock(std::span<const std::uint8_t, 32>(unlock_bytes.data(), 32), Uuid::nil());
    auto keys =
        AccountKeyset::unwrap(account, unlock, envelope(data["wrapped_keyset"]["envelope"]));
    EXPECT_TRUE(keys.has_value());
    return std::move(keys.value());
  }
  // Unwraps the keyset again on each call, so the tests share no opened keys.
  SymKey vault_key() const {
    auto key = keyset().open_vault_key(vault, envelope(data["sealed_vault_key"]["envelope"]));
    EXPECT_TRUE(key.has_value());
    return std::move(key.value());
  }
};

TEST_F(StoredForms, WrappedKeysetUnwraps) {
  const auto& expected = data["wrapped_keyset"];
  const AccountKeyset keys = keyset();
  EXPECT_EQ(keys.kid().to_string(), expected["kid"]);
  EXPECT_EQ(hex(keys.encryption().public_bytes()), expected["x25519_public_hex"]);
  EXPECT_EQ(hex(keys.signing_public()), expected["ed25519_public_hex"]);
}

TEST_F(StoredForms, SealedVaultKeyOpens) {
  const SymKey key = vault_key();
  // The id compared here comes from the decrypted bytes, so this also pins the id's place in the
  // 48-byte layout.
  EXPECT_EQ(key.id().to_string(), data["sealed_vault_key"]["id"]);
  EXPECT_EQ(hex(key.key_bytes()), data["sealed_vault_key"]["key_hex"]);
}

TEST_F(StoredForms, VaultMetaAndItemOpen) {
  const SymKey key = vault_key();
  // Metadata is bound to the vault id alone, without the account or an item.
  auto meta = key.open(envelope(data["vault_meta"]["envelope"]), Aad::build(Aad::VaultMeta, vault));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(text_of(*meta), data["vault_meta"]["plaintext"]);

  const SealedItem sealed{envelope(data["item"]["wrapped_item_key"]),
                          envelope(data["item"]["payload"])};
  // The order is vault, item, account. All three are Uuid, so a swap would compile and then fail
  // authentication.
  auto plaintext = open_item(vault, item, account, key, sealed);
  ASSERT_TRUE(plaintext.has_value());
  EXPECT_EQ(text_of(*plaintext), data["item"]["plaintext"]);
}

}  // namespace
}  // namespace nb_crypto
