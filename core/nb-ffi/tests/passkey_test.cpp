// Passkeys in login items: which item holds a new one, assertions, the listings and deletion.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core_fixture.hpp"
#include "nb_base/hash.hpp"

namespace nb_ffi::test {
namespace {

// It has the 32 bytes the core demands of a client data hash. The same value goes into the
// assertion and the signature check, which must agree on it.
const Bytes kHash(32, 0xab);

class PasskeyTest : public UnlockedTest {
 protected:
  // Unwraps the result with ok, so it suits only calls that must succeed; tests of refusals call
  // the core directly. With no item given, the core picks or makes the login itself.
  PasskeyRegistration create(std::string rp, Bytes user, std::string name,
                             std::optional<std::string> item = std::nullopt) {
    return ok(core->create_passkey(std::move(rp), std::move(user), std::move(name), kHash,
                                   std::move(item)));
  }
};

// Every TEST_P below runs once per backing, so each expectation has to hold for the memory store
// and for SQLite alike.
INSTANTIATE_TEST_SUITE_P(Stores, PasskeyTest, testing::Values(Backing::memory, Backing::sqlite),
                         backing_name);

TEST_P(PasskeyTest, ANewRelyingPartyGetsANewLogin) {
  const auto reg = create("example.com", {1, 2, 3}, "alice@example.com");
  EXPECT_EQ(reg.credential_id.size(), 16u);
  const ItemDto item = ok(core->get_item(reg.item_id));
  EXPECT_EQ(item.kind, ItemKindDto::login);
  EXPECT_EQ(item.title, "example.com");
  EXPECT_EQ(item.urls, std::vector<std::string>{"https://example.com"});
  EXPECT_EQ(item.username, "alice@example.com");
  // The item's time comes from the fixture's clock, which is why a test can set it to exact
  // values.
  EXPECT_EQ(item.modified_at, clock);
  EXPECT_EQ(row(reg.item_id)->state, nb_store::ItemState::Pending);

  // The registration data belong together: the assertion verifies under its public key.
  const auto assertion = ok(core->get_assertion(reg.credential_id, "example.com", kHash));
  EXPECT_EQ(assertion.item_id, reg.item_id);
  EXPECT_EQ(assertion.user_name, "alice@example.com");
  EXPECT_EQ(assertion.user_handle, (Bytes{1, 2, 3}));
  // d2i_PUBKEY moves the pointer it is given past the bytes it has read, so it gets a separate
  // variable.
  const unsigned char* p = reg.public_key_spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(reg.public_key_spki.size()));
  ASSERT_NE(key, nullptr);
  // A WebAuthn signature covers the authenticator data followed by the client data hash, in that
  // order. EVP_DigestVerify does the SHA-256 itself, so the message is passed unhashed.
  Bytes message = assertion.authenticator_data;
  message.insert(message.end(), kHash.begin(), kHash.end());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key), 1);
  // Only 1 means the signature matched: a mismatch gives 0 and other errors can be negative, so
  // the result can't be tested as a plain truth value.
  EXPECT_EQ(EVP_DigestVerify(ctx, assertion.signature.data(), assertion.signature.size(),
                             message.data(), message.size()),
            1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);

  // Nothing is written, so the counter stays.
  const auto again = ok(core->get_assertion(reg.credential_id, "example.com", kHash));
  // Authenticator data begins with the 32-byte relying party hash and one flags byte, so offset 33
  // is where the 4-byte signature counter starts.
  EXPECT_EQ(Bytes(again.authenticator_data.begin() + 33, again.authenticator_data.end()),
            Bytes(assertion.authenticator_data.begin() + 33, assertion.authenticator_data.end()));
  // An assertion saves no new version of the item, so its history stays empty.
  EXPECT_EQ(ok(core->item_history(reg.item_id)).size(), 0u);
}

TEST_P(PasskeyTest, ASecondPasskeyForTheSameUserReplacesTheFirst) {
  const auto first = create("example.com", {7}, "alice");
  const auto second = create("example.com", {7}, "alice");
  // The relying party and the user handle {7} are the same, so the second call finds the first
  // login instead of making another.
  EXPECT_EQ(second.item_id, first.item_id);
  const auto item = stored_item(first.item_id);
  ASSERT_EQ(item.passkeys.size(), 1u);
  EXPECT_EQ(Bytes(item.passkeys[0].credential_id.begin(), item.passkeys[0].credential_id.end()),
            second.credential_id);
  // The replaced credential id stops working at once; it doesn't lead to the new passkey.
  EXPECT_EQ(err(core->get_assertion(first.credential_id, "example.com", kHash)),
            CoreError(CoreError::NotFound{}));
  // Another user of the same relying party gets an item of its own.
  EXPECT_NE(create("example.com", {8}, "bob").item_id, first.item_id);
}

TEST_P(PasskeyTest, AddingToAGivenItem) {
  ItemDto note;
  note.kind = ItemKindDto::secure_note;
  note.title = "note";
  const std::string note_id = ok(core->save_item(note));
  // The given item is refused for three separate reasons: the note exists but has the wrong kind,
  // "xyz" doesn't parse as a UUID, and a fresh UUID parses but names no item.
  EXPECT_EQ(err(core->create_passkey("example.com", {1}, "a", kHash, note_id)),
            CoreError::invalid("passkeys can only be added to login items"));
  EXPECT_EQ(err(core->create_passkey("example.com", {1}, "a", kHash, "xyz")),
            CoreError::invalid("id must be a UUID"));
  EXPECT_EQ(err(core->create_passkey("example.com", {1}, "a", kHash, Uuid::v4().to_string())),
            CoreError(CoreError::NotFound{}));

  ItemDto login;
  login.title = "Example";
  login.username = "kept";
  const std::string id = ok(core->save_item(login));
  // The passkey carries another user name, yet the login's own username must stay "kept".
  EXPECT_EQ(create("example.com", {1}, "someone else", id).item_id, id);
  EXPECT_EQ(ok(core->get_item(id)).username, "kept");
  // Adding to an existing login is an edit, so the version without the passkey moves into the
  // history.
  EXPECT_EQ(ok(core->item_history(id)).size(), 1u);

  // A deleted item cannot take one.
  const std::string gone = ok(core->save_item(login));
  // The row is first stored as clean at revision 3, so the deletion acts on an item that looks
  // synced, not on one that was only ever local.
  auto r = row(gone).value();
  r.current.revision = 3;
  ASSERT_TRUE(vault.store().put_clean(primary(), r.current));
  ok(core->delete_item(gone));
  EXPECT_EQ(err(core->create_passkey("example.com", {1}, "a", kHash, gone)),
            CoreError(CoreError::NotFound{}));
}

TEST_P(PasskeyTest, RefusalsComeBeforeTheLockCheck) {
  core->lock();
  // One byte short of 32. The core is locked here, yet the bad argument is what gets reported.
  EXPECT_EQ(err(core->create_passkey("example.com", {1}, "a", Bytes(31, 0), std::nullopt)),
            CoreError::invalid("client data hash must be 32 bytes"));
  // The capital letter is refused, not folded to lower case.
  EXPECT_EQ(err(core->get_assertion({1}, "Example.com", kHash)),
            CoreError::invalid("invalid relying party id"));
  EXPECT_EQ(err(core->passkeys_for_rp("bad..id", {})),
            CoreError::invalid("invalid relying party id"));
  // These two calls have no malformed argument to refuse, so they get as far as the lock check.
  EXPECT_EQ(err(core->list_passkeys()), CoreError(CoreError::Locked{}));
  EXPECT_EQ(err(core->delete_passkey({1})), CoreError(CoreError::Locked{}));

  ok(core->unlock_with_local_key(prepared.luk));
  EXPECT_EQ(err(core->create_passkey("example.com", {}, "a", kHash, std::nullopt)),
            CoreError::invalid("user handle must be 1 to 64 bytes"));
  EXPECT_EQ(err(core->create_passkey("-bad-", {1}, "a", kHash, std::nullopt)),
            CoreError::invalid("invalid relying party id"));
  // The byte 0xff can't occur anywhere in valid UTF-8.
  EXPECT_EQ(err(core->create_passkey("example.com", {1}, "\xff", kHash, std::nullopt)),
            CoreError::invalid("user name must be valid UTF-8"));
  // None of the refused calls left a passkey behind.
  EXPECT_TRUE(ok(core->list_passkeys()).empty());
  const auto reg = create("example.com", {1}, "a");
  // A real credential asked for under another relying party gives the same error as an unknown
  // one.
  EXPECT_EQ(err(core->get_assertion(reg.credential_id, "other.com", kHash)),
            CoreError(CoreError::NotFound{}));
  EXPECT_EQ(err(core->get_assertion(reg.credential_id, "example.com", Bytes(5, 0))),
            CoreError::invalid("client data hash must be 32 bytes"));
  EXPECT_EQ(err(core->get_assertion({9, 9}, "example.com", kHash)),
            CoreError(CoreError::NotFound{}));
}

TEST_P(PasskeyTest, PasskeysForARelyingPartyInTheirOrder) {
  clock = 100;
  const auto alice_old = create("example.com", {1}, "alice");
  clock = 200;
  // This passkey and the next three are created at 200; only alice_old has 100.
  const auto alice_new = create("example.com", {2}, "alice");
  const auto bob = create("example.com", {3}, "bob");
  const auto big_alice = create("example.com", {4}, "Alice");
  create("other.example", {5}, "alice");

  const auto list = ok(core->passkeys_for_rp("example.com", {}));
  std::vector<Bytes> order;
  for (const auto& s : list)
    order.push_back(s.credential_id);
  // The user name outranks the time: bob from 200 comes after alice from 100. "Alice" comes before
  // "alice", and the two "alice" entries run newest first, 200 then 100.
  EXPECT_EQ(order, (std::vector<Bytes>{big_alice.credential_id, alice_new.credential_id,
                                       alice_old.credential_id, bob.credential_id}));
  EXPECT_EQ(list[1].created_at, 200);
  EXPECT_EQ(list[2].created_at, 100);

  // A non-empty list of ids narrows the result. The id {0} matches nothing and is passed over
  // without an error.
  const auto only_bob = ok(core->passkeys_for_rp("example.com", {bob.credential_id, {0}}));
  ASSERT_EQ(only_bob.size(), 1u);
  EXPECT_EQ(only_bob[0].user_name, "bob");
  // This listing spans relying parties: four for example.com and one for other.example.
  EXPECT_EQ(ok(core->list_passkeys()).size(), 5u);
}

TEST_P(PasskeyTest, DeletingTheOnlyPasskeyKeepsTheItem) {
  const auto reg = create("example.com", {1}, "alice");
  ok(core->delete_passkey(reg.credential_id));
  EXPECT_TRUE(stored_item(reg.item_id).passkeys.empty());
  EXPECT_EQ(row(reg.item_id)->state, nb_store::ItemState::Pending);
  // The version that still had the passkey is kept in the history.
  EXPECT_EQ(ok(core->item_history(reg.item_id)).size(), 1u);
  // That old version doesn't count as a live passkey, so a second deletion finds nothing.
  EXPECT_EQ(err(core->delete_passkey(reg.credential_id)), CoreError(CoreError::NotFound{}));
  EXPECT_TRUE(ok(core->list_passkeys()).empty());
}

}  // namespace
}  // namespace nb_ffi::test
