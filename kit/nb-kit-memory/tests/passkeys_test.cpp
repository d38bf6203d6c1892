// The in-memory passkeys: the bytes of a registration and an assertion, and their rules.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "nb_base/hash.hpp"
#include "service_fixture.hpp"

namespace nb_kit_memory {
namespace {

using namespace test;
using nb_kit::Bytes;

// Checks the in-memory passkeys down to their bytes, then the rules for requests, items, listing
// and deletion. A registration's public key is read back through OpenSSL, and that same key must
// verify the signature of a later assertion. Every test starts from a local account made in SetUp,
// and the one that syncs registers it first. Slices are taken without a bounds check, so from + n
// must not exceed the size; the tests assert the size of the data beforehand.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The uncompressed point of a P-256 SubjectPublicKeyInfo, and whether the signature verifies.
struct PublicKey {
  // Empty when the key could not be parsed; otherwise a leading format byte, then 32 bytes of X
  // and 32 of Y.
  Bytes point;
  bool verifies(const Bytes& message, const Bytes& signature) const {
    // d2i_PUBKEY moves the pointer it is given, so it gets a local one.
    const unsigned char* p = spki.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The && chain stops at the first failure, so a null key or context gives false.
    // EVP_DigestVerify can also return a negative number for an error, hence the comparison with
    // 1.
    const bool ok =
        key && ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) ==
            1;
    // Both free functions accept null, so this cleanup serves the failure paths too.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
  }
  // Must stay declared after point: readSpki fills the struct by position.
  Bytes spki;
};

PublicKey readSpki(const Bytes& spki) {
  PublicKey out{{}, spki};
  const unsigned char* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  if (!key) return out;
  // Room for 1 + 32 + 32 bytes; n then trims the buffer to what was written.
  out.point.resize(65);
  std::size_t n = 0;
  EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", out.point.data(), out.point.size(), &n);
  out.point.resize(n);
  EVP_PKEY_free(key);
  return out;
}

class Passkeys : public TwoDevices {
 protected:
  // Makes the account on the device only, with no server. registerA may still follow and creates
  // the account anew.
  void SetUp() override { ASSERT_TRUE(wait(a.createAccount(text(kPassword)))); }
  // 32 bytes is the one length accepted for a client data hash.
  const Bytes hash = Bytes(32, 0xAB);
};

TEST_F(Passkeys, RegistrationAndAssertionBytes) {
  const auto reg =
      wait(a.createPasskey("login.example.com", {9, 8, 7}, "alice", hash, std::nullopt));
  ASSERT_TRUE(reg);
  const auto rpHash = nb_base::sha256(nb_base::as_bytes("login.example.com"));
  const Bytes rp(rpHash.begin(), rpHash.end());
  ASSERT_EQ(reg->credentialID.size(), 16u);

  const Bytes& data = reg->authenticatorData;
  // 32 for the RP hash, 1 for flags, 4 for the counter, 16 for the model, 2 for the id length, 16
  // for the id and 77 for the key make 148.
  ASSERT_EQ(data.size(), 148u);
  EXPECT_EQ(slice(data, 0, 32), rp);
  // WebAuthn flags: 0x01 user present, 0x04 user verified, 0x08 backup eligible, 0x10 backed up
  // and 0x40 credential data attached add up to 0x5D.
  EXPECT_EQ(data[32], 0x5D);
  EXPECT_EQ(slice(data, 33, 4), Bytes(4, 0));
  EXPECT_EQ(slice(data, 37, 16), Bytes(16, 0));  // the authenticator model
  // The length of the credential id, big-endian: 0x0010 is 16.
  EXPECT_EQ(slice(data, 53, 2), (Bytes{0x00, 0x10}));
  EXPECT_EQ(slice(data, 55, 16), reg->credentialID);
  EXPECT_EQ(slice(data, 71, 77), reg->cosePublicKey);

  const auto key = readSpki(reg->publicKeySPKI);
  ASSERT_EQ(key.point.size(), 65u);
  Bytes cose{0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20};
  // Starts at 1 to skip the format byte. The whole is 10 + 32 + 3 + 32 = 77 bytes, the length
  // sliced above.
  cose.insert(cose.end(), key.point.begin() + 1, key.point.begin() + 33);
  cose.insert(cose.end(), {0x22, 0x58, 0x20});
  cose.insert(cose.end(), key.point.begin() + 33, key.point.end());
  EXPECT_EQ(reg->cosePublicKey, cose);

  Bytes attestation{'m', 'o', 'c', 'k', '-', 'n', 'o', 'n', 'e'};
  attestation.insert(attestation.end(), data.begin(), data.end());
  EXPECT_EQ(reg->attestationObject, attestation);

  const auto assertion = wait(a.passkeyAssertion(reg->credentialID, "login.example.com", hash));
  ASSERT_TRUE(assertion);
  // Only the hash, flags and counter remain, 32 + 1 + 4. With no credential data the flags lose
  // 0x40, so 0x5D becomes 0x1D.
  ASSERT_EQ(assertion->authenticatorData.size(), 37u);
  EXPECT_EQ(slice(assertion->authenticatorData, 0, 32), rp);
  EXPECT_EQ(assertion->authenticatorData[32], 0x1D);
  EXPECT_EQ(slice(assertion->authenticatorData, 33, 4), Bytes(4, 0));
  EXPECT_EQ(assertion->itemID, reg->itemID);
  EXPECT_EQ(assertion->userName, "alice");
  // A WebAuthn signature covers the authenticator data followed by the client data hash, in that
  // order.
  Bytes message = assertion->authenticatorData;
  message.insert(message.end(), hash.begin(), hash.end());
  EXPECT_TRUE(key.verifies(message, assertion->signature));
  // Turns the last byte from 0xAB into 0xAA; one changed bit must be enough to make the signature
  // fail.
  message.back() ^= 1;
  EXPECT_FALSE(key.verifies(message, assertion->signature));
}

TEST_F(Passkeys, RequestsAreChecked) {
  // The rows sit on both sides of each limit: hashes of 31 and 33 bytes fail, a user handle may
  // have 1 to 64 bytes, and the RP id must be lower case without empty labels.
  const struct {
    std::string rp;
    Bytes user;
    std::size_t hashSize;
    std::string expected;
  } cases[] = {
      {"example.com", {1}, 31, "invalid(client data hash)"},
      {"example.com", {1}, 33, "invalid(client data hash)"},
      {"example.com", {}, 32, "invalid(passkey request)"},
      {"example.com", Bytes(65, 1), 32, "invalid(passkey request)"},
      {"Example.com", {1}, 32, "invalid(passkey request)"},
      {"example..com", {1}, 32, "invalid(passkey request)"},
      {"example.com", Bytes(64, 1), 32, "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        describe(wait(a.createPasskey(c.rp, c.user, "u", Bytes(c.hashSize, 0), std::nullopt))),
        c.expected)
        << c.rp << " " << c.user.size() << " " << c.hashSize;
  }
  EXPECT_EQ(describe(wait(a.passkeyAssertion(Bytes(16, 0), "example.com", Bytes(31, 0)))),
            "invalid(client data hash)");
  EXPECT_EQ(describe(wait(a.passkeysForRP("Example.com", {}))), "invalid(rp id)");

  auto note = loginItem("note");
  note.kind = nb_kit::ItemKind::secureNote;
  const auto noteID = save(a, note);
  EXPECT_EQ(describe(wait(a.createPasskey("example.com", {1}, "u", hash, noteID))),
            "invalid(passkeys can only be added to login items)");
  EXPECT_EQ(describe(wait(a.createPasskey("example.com", {1}, "u", hash, "missing"))), "notFound");
}

TEST_F(Passkeys, OneItemPerAccountAndTheNewestPasskeyReplaces) {
  const auto first = wait(a.createPasskey("shop.example", {1}, "bob", hash, std::nullopt));
  ASSERT_TRUE(first);
  const auto item = wait(a.item(first->itemID));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title, "shop.example");
  EXPECT_EQ(item->urls, std::vector<std::string>{"https://shop.example"});
  EXPECT_EQ(item->username, "bob");

  // Same site, user handle and name as before: the item is reused and its old passkey gives way,
  // so one item and one passkey remain.
  const auto second = wait(a.createPasskey("shop.example", {1}, "bob", hash, std::nullopt));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->itemID, first->itemID);
  const auto all = wait(a.listPasskeys());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().credentialID, second->credentialID);
  EXPECT_EQ(wait(a.listItems())->size(), 1u);

  // A user name fills an item that had none.
  const auto bare = save(a, loginItem("bare"));
  ASSERT_TRUE(wait(a.createPasskey("bare.example", {2}, "carol", hash, bare)));
  EXPECT_EQ(wait(a.item(bare))->username, "carol");
}

TEST_F(Passkeys, ListedByUserNameThenNewestFirst) {
  const auto older = wait(a.createPasskey("example.com", {1}, "same", hash, std::nullopt));
  // Sets the two creation dates apart; otherwise newest first would have nothing to decide between
  // the two passkeys of "same".
  clock.advance(std::chrono::seconds(10));
  const auto newer = wait(a.createPasskey("example.com", {2}, "same", hash, std::nullopt));
  // Created last but listed first, because the user name sorts before the date.
  const auto first = wait(a.createPasskey("example.com", {3}, "aaron", hash, std::nullopt));
  ASSERT_TRUE(wait(a.createPasskey("other.example", {4}, "zed", hash, std::nullopt)));
  ASSERT_TRUE(older && newer && first);

  const auto listed = wait(a.passkeysForRP("example.com", {}));
  ASSERT_TRUE(listed);
  std::vector<Bytes> order;
  for (const auto& p : *listed)
    order.push_back(p.credentialID);
  EXPECT_EQ(order,
            (std::vector<Bytes>{first->credentialID, newer->credentialID, older->credentialID}));
  // The allow list narrows the result, and an id in it that matches no passkey is passed over.
  const auto allowed = wait(a.passkeysForRP("example.com", {older->credentialID, Bytes{0}}));
  ASSERT_EQ(allowed->size(), 1u);
  EXPECT_EQ(allowed->front().credentialID, older->credentialID);
  // The passkey exists but belongs to example.com; another site gets the same answer as for an
  // unknown id.
  EXPECT_EQ(describe(wait(a.passkeyAssertion(older->credentialID, "other.example", hash))),
            "notFound");
}

TEST_F(Passkeys, DeletingAPasskeyMarksItsItem) {
  registerA();
  const auto reg = wait(a.createPasskey("example.com", {1}, "u", hash, std::nullopt));
  ASSERT_TRUE(reg);
  ASSERT_EQ(report(wait(a.syncNow())), "pulled 0 pushed 1 merged 0");
  ASSERT_EQ(describe(wait(a.deletePasskey(reg->credentialID))), "ok");
  // The one push is the item changed by the deletion; the sync before it had already sent
  // everything.
  EXPECT_EQ(report(wait(a.syncNow())), "pulled 0 pushed 1 merged 0");
  EXPECT_EQ(describe(wait(a.deletePasskey(reg->credentialID))), "notFound");
  wait(a.lock());
  EXPECT_EQ(describe(wait(a.listPasskeys())), "locked");
}

}  // namespace
}  // namespace nb_kit_memory
