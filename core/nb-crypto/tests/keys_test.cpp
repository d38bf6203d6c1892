/*
 * Exercises the key chain from an account down to an item: an unlock key wraps a keyset, the
 * keyset opens vault keys sealed to its X25519 half, and a vault key wraps the item key that
 * encrypts a payload. The tests seal a value, open it to set a baseline, then change an input and
 * check which error comes back. Decrypt marks failed authentication, Malformed marks wrong sizes
 * or contents, Unsupported marks an algorithm or version that open does not accept, and Encrypt
 * marks sealing that could not be completed.
 */
#include "nb_crypto/keys.hpp"

#include <gtest/gtest.h>

#include "nb_crypto/aad.hpp"
#include "nb_crypto/item.hpp"
#include "test_util.hpp"

namespace nb_crypto {
namespace {

using nb_base::Uuid;
using nb_proto::Alg;
using nb_proto::Envelope;
using test::Bytes;
using test::bytes_of;
using test::hex;
using test::unhex;

// A wrapped keyset holding chosen keys, built by hand from the documented 80-byte layout.
Envelope wrapped_by_hand(const Uuid& account, const SymKey& key, const Uuid& kid,
                         const Bytes& x25519_sk, const Bytes& ed25519_seed) {
  // The order is fixed: 16 bytes of key id, 32 of X25519 secret, 32 of Ed25519 seed, which makes
  // 16 + 32 + 32 = 80. Swapping the two secrets would keep the length right and still load the
  // wrong keys.
  Bytes plaintext(kid.bytes.begin(), kid.bytes.end());
  plaintext.insert(plaintext.end(), x25519_sk.begin(), x25519_sk.end());
  plaintext.insert(plaintext.end(), ed25519_seed.begin(), ed25519_seed.end());
  // The associated data has to equal what AccountKeyset::unwrap builds for the same account, or
  // the hand-made blob would fail authentication before its layout is read.
  return key.seal(plaintext, Aad::build(Aad::Keyset, account)).value();
}

// RFC 8032 section 7.1, tests 1 to 3 (typed from the RFC): the keyset's signing key made from
// the seed signs exactly as published, and verify_signature accepts the published signature.
TEST(Ed25519, Rfc8032Section71) {
  struct Case {
    const char *seed, *pk, *msg, *sig;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  const Uuid account = Uuid::v4();
  const SymKey unlock = SymKey::generate();
  for (const auto& c : cases) {
    // Only the seed matters to signing, so the key id is random and the X25519 secret is filler.
    // Going through unwrap is what lets the test choose the seed, since generate takes none.
    auto keyset = AccountKeyset::unwrap(
        account, unlock, wrapped_by_hand(account, unlock, Uuid::v4(), Bytes(32, 7), unhex(c.seed)));
    ASSERT_TRUE(keyset.has_value());
    EXPECT_EQ(hex(keyset->signing_public()), c.pk);
    const Bytes msg = unhex(c.msg);
    // Ed25519 signing is deterministic, so the whole signature can be compared with the published
    // one.
    EXPECT_EQ(hex(keyset->sign(msg)), c.sig);
    EXPECT_TRUE(verify_signature(unhex(c.pk), msg, unhex(c.sig)).has_value());
  }
}

TEST(Ed25519, VerifyRefusals) {
  const AccountKeyset keyset = AccountKeyset::generate(Uuid::v4());
  const Bytes msg = bytes_of("manifest");
  const auto sig = keyset.sign(msg);
  const Bytes pk(keyset.signing_public().begin(), keyset.signing_public().end());
  // This baseline shows that the refusals below come from the changed input and not from a bad key
  // or signature.
  ASSERT_TRUE(verify_signature(pk, msg, sig).has_value());

  Bytes flipped_msg = msg;
  flipped_msg[0] ^= 1;
  auto flipped_sig = sig;
  // An Ed25519 signature is 32 bytes of R followed by 32 bytes of S, so byte 40 falls in S.
  flipped_sig[40] ^= 1;
  EXPECT_EQ(verify_signature(pk, flipped_msg, sig).error(), CryptoError::Decrypt);
  EXPECT_EQ(verify_signature(pk, msg, flipped_sig).error(), CryptoError::Decrypt);
  // A signature of the wrong length counts as one that does not verify, so it gives Decrypt, while
  // a public key of the wrong length gives Malformed below.
  EXPECT_EQ(verify_signature(pk, msg, std::span(sig).first(63)).error(), CryptoError::Decrypt);

  Bytes not_canonical(32, 0xff);  // y = 2^255 - 1 is not below the field prime
  // The encoding is little-endian and its top bit holds the sign of x. Clearing that bit leaves y
  // = 2^255 - 1, just above the prime 2^255 - 19.
  not_canonical[31] = 0x7f;
  Bytes off_curve(32, 0);  // y = 2 is canonical, but (y^2 - 1) / (d y^2 + 1) has no square root
  off_curve[0] = 2;
  // The last two cases are a key one byte short and y = 0. The latter is on the curve, because -1
  // has a square root in this field, but the point has order 4 and must be refused as a signing
  // key.
  for (const Bytes& bad : {not_canonical, off_curve, Bytes(31, 1), Bytes(32, 0)})
    EXPECT_EQ(verify_signature(bad, msg, sig).error(), CryptoError::Malformed) << hex(bad);
}

TEST(AccountKeyset, WrapUnwrap) {
  const Uuid account = Uuid::v4();
  const AccountKeyset keyset = AccountKeyset::generate(account);
  // Rebuilding the generated key with a nil id makes the kid predictable: the envelope takes its
  // kid from the key that seals it.
  const SymKey unlock(SymKey::generate().key_bytes(), Uuid::nil());
  auto wrapped = keyset.wrap(unlock);
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(wrapped->kid, Uuid::nil());
  // The 80-byte keyset plaintext is followed by a 16-byte authentication tag, 96 bytes in all.
  EXPECT_EQ(wrapped->ct.size(), 80u + 16u);

  auto back = AccountKeyset::unwrap(account, unlock, *wrapped);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->account_id(), account);
  EXPECT_EQ(back->kid(), keyset.kid());
  EXPECT_EQ(back->encryption().public_bytes(), keyset.encryption().public_bytes());
  EXPECT_EQ(back->signing_public(), keyset.signing_public());
  // The private halves came back too: the copy opens and signs for the original.
  const Uuid vault = Uuid::v4();
  // The new vault key is sealed to the public half of this keyset, so only a copy holding the same
  // X25519 secret can open it.
  auto vault_key = keyset.new_vault_key(vault);
  ASSERT_TRUE(vault_key.has_value());
  EXPECT_TRUE(back->open_vault_key(vault, vault_key->sealed).has_value());
  EXPECT_TRUE(verify_signature(keyset.signing_public(), bytes_of("m"), back->sign(bytes_of("m"))));

  // The account id is part of the associated data, so the right unlock key still fails for another
  // account.
  EXPECT_EQ(AccountKeyset::unwrap(Uuid::v4(), unlock, *wrapped).error(), CryptoError::Decrypt);
  EXPECT_EQ(AccountKeyset::unwrap(account, SymKey::generate(), *wrapped).error(),
            CryptoError::Decrypt);
  // A correctly sealed plaintext of the wrong length.
  auto short_plaintext = unlock.seal(Bytes(79, 1), Aad::build(Aad::Keyset, account));
  // The blob authenticates, so the refusal comes from the length check on the decrypted bytes: 79
  // is one short of 80.
  EXPECT_EQ(AccountKeyset::unwrap(account, unlock, *short_plaintext).error(),
            CryptoError::Malformed);
}

TEST(AccountKeyset, VaultKeys) {
  const Uuid account = Uuid::v4();
  const AccountKeyset keyset = AccountKeyset::generate(account);
  const Uuid vault_a = Uuid::v4();
  const Uuid vault_b = Uuid::v4();
  auto made = keyset.new_vault_key(vault_a);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->sealed.alg, Alg::HpkeX25519Chacha);
  EXPECT_EQ(made->sealed.kid, keyset.kid());
  // HPKE derives its nonce from the key exchange, so the envelope's nonce field stays empty. The
  // 32 bytes of enc below are the sender's ephemeral X25519 public key.
  EXPECT_TRUE(made->sealed.n.empty());
  EXPECT_EQ(made->sealed.enc.size(), 32u);
  // The plaintext is a 16-byte key id and a 32-byte key, 48 bytes, plus the 16-byte tag.
  EXPECT_EQ(made->sealed.ct.size(), 48u + 16u);

  auto opened = keyset.open_vault_key(vault_a, made->sealed);
  ASSERT_TRUE(opened.has_value());
  // The id matches although the envelope's kid names the keyset: the vault key's own id travels
  // inside the sealed plaintext.
  EXPECT_EQ(opened->id(), made->key.id());
  EXPECT_EQ(hex(opened->key_bytes()), hex(made->key.key_bytes()));

  // The vault id is bound through the associated data. The next check keeps account and vault the
  // same and changes only the keypair, so the account id alone does not open anything.
  EXPECT_EQ(keyset.open_vault_key(vault_b, made->sealed).error(), CryptoError::Decrypt);
  EXPECT_EQ(AccountKeyset::generate(account).open_vault_key(vault_a, made->sealed).error(),
            CryptoError::Decrypt);
  // A wrong algorithm or version is reported as Unsupported, which lets a caller tell a foreign
  // format from a damaged blob or a wrong key.
  Envelope xc20p = made->sealed;
  xc20p.alg = Alg::Xc20p;
  EXPECT_EQ(keyset.open_vault_key(vault_a, xc20p).error(), CryptoError::Unsupported);
  Envelope v2 = made->sealed;
  v2.v = 2;
  EXPECT_EQ(keyset.open_vault_key(vault_a, v2).error(), CryptoError::Unsupported);
  Envelope short_enc = made->sealed;
  short_enc.enc.pop_back();
  EXPECT_EQ(keyset.open_vault_key(vault_a, short_enc).error(), CryptoError::Malformed);
  // The two positions are the first encrypted byte and, at index 63 of 64, the last byte of the
  // tag.
  for (std::size_t i : {std::size_t{0}, made->sealed.ct.size() - 1}) {
    Envelope flipped = made->sealed;
    flipped.ct[i] ^= 1;
    EXPECT_EQ(keyset.open_vault_key(vault_a, flipped).error(), CryptoError::Decrypt);
  }
  Envelope flipped_enc = made->sealed;
  // The length is still 32, so this passes the size check that short_enc fails. The changed
  // ephemeral key leads to a different shared secret, and the tag no longer matches.
  flipped_enc.enc[5] ^= 1;
  EXPECT_EQ(keyset.open_vault_key(vault_a, flipped_enc).error(), CryptoError::Decrypt);
  Envelope other_kid = made->sealed;
  other_kid.kid = Uuid::v4();
  // The kid is neither authenticated nor compared on opening. It can help to pick a key, but it
  // proves nothing about which key was used.
  EXPECT_TRUE(keyset.open_vault_key(vault_a, other_kid).has_value());

  // A 47-byte plaintext sealed the same way is refused after opening.
  auto odd = seal_to(keyset.kid(), keyset.encryption().public_bytes(), Bytes(47, 1),
                     Aad::build(Aad::VaultKey, account, vault_a));
  EXPECT_EQ(keyset.open_vault_key(vault_a, *odd).error(), CryptoError::Malformed);
}

TEST(SealTo, RecipientKeyChecks) {
  const EncKeypair pair = EncKeypair::generate();
  const Uuid kid = Uuid::v4();
  auto sealed = seal_to(kid, pair.public_bytes(), bytes_of("secret key text"), bytes_of("aad"));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->kid, kid);
  auto opened = pair.open(*sealed, bytes_of("aad"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(hex(*opened), hex(bytes_of("secret key text")));
  // A single changed letter in the associated data is enough to refuse the text.
  EXPECT_EQ(pair.open(*sealed, bytes_of("aaD")).error(), CryptoError::Decrypt);
  EXPECT_EQ(EncKeypair::generate().open(*sealed, bytes_of("aad")).error(), CryptoError::Decrypt);

  EXPECT_EQ(seal_to(kid, Bytes(31, 9), {}, {}).error(), CryptoError::Malformed);
  EXPECT_EQ(seal_to(kid, Bytes(33, 9), {}, {}).error(), CryptoError::Malformed);
  // Thirty-two zero bytes have the right length, so the size check lets them through. X25519 with
  // this point gives an all-zero shared secret, which HPKE must reject, hence Encrypt instead of
  // Malformed.
  EXPECT_EQ(seal_to(kid, Bytes(32, 0), {}, {}).error(), CryptoError::Encrypt);
}

// Three distinct ids for the arguments that seal_item and open_item take in the same order. They
// share one type, so the compiler cannot catch a swap, and the tests below have to.
struct Ids {
  Uuid first = Uuid::v4(), second = Uuid::v4(), third = Uuid::v4();
};

TEST(Item, SealOpen) {
  const Ids ids;
  const SymKey vault_key = SymKey::generate();
  const Bytes plaintext = bytes_of(R"({"title":"bank"})");
  // Sealing the same plaintext twice shows what must be fresh per call: the item key, seen through
  // payload.kid, and both nonces.
  auto a = seal_item(ids.first, ids.second, ids.third, vault_key, plaintext);
  auto b = seal_item(ids.first, ids.second, ids.third, vault_key, plaintext);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->wrapped_item_key.kid, vault_key.id());
  EXPECT_EQ(a->wrapped_item_key.ct.size(), 48u + 16u);
  EXPECT_NE(a->payload.kid, b->payload.kid);
  EXPECT_NE(a->wrapped_item_key.n, b->wrapped_item_key.n);
  EXPECT_NE(a->payload.n, b->payload.n);
  for (const SealedItem* sealed : {&*a, &*b}) {
    auto opened = open_item(ids.first, ids.second, ids.third, vault_key, *sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(hex(*opened), hex(plaintext));
  }

  auto empty = seal_item(ids.first, ids.second, ids.third, vault_key, {});
  ASSERT_TRUE(empty.has_value());
  // 272 less the 16-byte tag is 256, so even an empty item is padded to 256 bytes before
  // encryption. Opening has to strip that padding again and return nothing.
  EXPECT_EQ(empty->payload.ct.size(), 272u);
  auto opened_empty = open_item(ids.first, ids.second, ids.third, vault_key, *empty);
  ASSERT_TRUE(opened_empty.has_value());
  EXPECT_TRUE(opened_empty->empty());
}

TEST(Item, TamperAndMisuse) {
  const Ids ids;
  const SymKey vault_key = SymKey::generate();
  auto a = seal_item(ids.first, ids.second, ids.third, vault_key, bytes_of("item a"));
  auto b = seal_item(ids.first, ids.second, ids.third, vault_key, bytes_of("item b"));
  ASSERT_TRUE(a && b);

  const auto open = [&](const Uuid& x, const Uuid& y, const Uuid& z, const SymKey& key,
                        const SealedItem& item) { return open_item(x, y, z, key, item); };
  // The ids are the right ones in the wrong places, which shows that the associated data binds the
  // position of each id as well as its value.
  EXPECT_EQ(open(ids.second, ids.first, ids.third, vault_key, *a).error(), CryptoError::Decrypt);
  EXPECT_EQ(open(ids.first, ids.third, ids.second, vault_key, *a).error(), CryptoError::Decrypt);
  EXPECT_EQ(open(ids.first, ids.second, ids.third, SymKey::generate(), *a).error(),
            CryptoError::Decrypt);
  // Swapped payloads: each wrapped key belongs to the other payload.
  EXPECT_EQ(
      open(ids.first, ids.second, ids.third, vault_key, {a->wrapped_item_key, b->payload}).error(),
      CryptoError::Decrypt);
  EXPECT_EQ(
      open(ids.first, ids.second, ids.third, vault_key, {b->wrapped_item_key, a->payload}).error(),
      CryptoError::Decrypt);

  // One change hits the payload and the other the nonce of the wrapped key, so both layers are
  // shown to be authenticated.
  SealedItem flipped_ct = *a;
  flipped_ct.payload.ct[3] ^= 0x10;
  SealedItem flipped_n = *a;
  flipped_n.wrapped_item_key.n[0] ^= 0x01;
  SealedItem other_kid = *a;
  other_kid.payload.kid = Uuid::v4();
  other_kid.wrapped_item_key.kid = Uuid::v4();
  EXPECT_EQ(open(ids.first, ids.second, ids.third, vault_key, flipped_ct).error(),
            CryptoError::Decrypt);
  EXPECT_EQ(open(ids.first, ids.second, ids.third, vault_key, flipped_n).error(),
            CryptoError::Decrypt);
  // Both kids were replaced and the item still opens, so here too the kid is outside what is
  // authenticated.
  EXPECT_TRUE(open(ids.first, ids.second, ids.third, vault_key, other_kid).has_value());

  SealedItem hpke_payload = *a;
  hpke_payload.payload.alg = Alg::HpkeX25519Chacha;
  EXPECT_EQ(open(ids.first, ids.second, ids.third, vault_key, hpke_payload).error(),
            CryptoError::Unsupported);

  // Well sealed, but a wrapped key of the wrong length, or a payload whose padding lies.
  const Bytes key_aad = Aad::build(Aad::ItemKey, ids.first, ids.second, ids.third);
  // The key blob uses the right key and associated data, so only the check for exactly 48
  // decrypted bytes can refuse its 47.
  SealedItem short_key = *a;
  short_key.wrapped_item_key = *vault_key.seal(Bytes(47, 1), key_aad);
  EXPECT_EQ(open(ids.first, ids.second, ids.third, vault_key, short_key).error(),
            CryptoError::Malformed);
  const SymKey item_key = SymKey::generate();
  // This repeats the wrapped-key layout by hand, id first and then key, so that the unwrap step
  // succeeds and the payload is reached.
  Bytes key_plaintext(item_key.id().bytes.begin(), item_key.id().bytes.end());
  key_plaintext.insert(key_plaintext.end(), item_key.key_bytes().begin(),
                       item_key.key_bytes().end());
  // Both layers authenticate, which leaves the padding check to refuse the payload. Its six bytes
  // are far short of the 256 that an empty item takes.
  const SealedItem bad_padding{
      *vault_key.seal(key_plaintext, key_aad),
      *item_key.seal(unhex("05000000abcd"),
                     Aad::build(Aad::ItemPayload, ids.first, ids.second, ids.third))};
  EXPECT_EQ(open(ids.first, ids.second, ids.third, vault_key, bad_padding).error(),
            CryptoError::Malformed);
}

}  // namespace
}  // namespace nb_crypto
