/*
 * Tests the symmetric envelope, the padding and the associated data layout. A published vector
 * fixes the exact output of sealing with a given nonce; the other key tests use random keys and
 * check that a malformed envelope gives Unsupported while a well-formed but altered one gives
 * Decrypt. The padding tests walk the sizes around each 256-byte step and the limits of the 4-byte
 * length, and the last test spells out the associated data byte by byte.
 */
#include "nb_crypto/aead.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <set>

#include "nb_crypto/aad.hpp"
#include "nb_crypto/labels.hpp"
#include "test_util.hpp"

namespace nb_crypto {
namespace {

using nb_proto::Alg;
using nb_proto::Envelope;
using test::Bytes;
using test::bytes_of;
using test::hex;
using test::unhex;

// The hex must decode to 32 bytes, because the fixed-size span is formed without looking at the
// length of the decoded key.
SymKey key_of(std::string_view hex_key, const nb_base::Uuid& id = nb_base::Uuid::nil()) {
  const Bytes key = unhex(hex_key);
  return SymKey(std::span<const std::uint8_t, 32>(key.data(), 32), id);
}

// draft-irtf-cfrg-xchacha-03, appendix A.3.1 (AEAD_XChaCha20_Poly1305), typed from the draft.
TEST(SymKey, XChaCha20Poly1305DraftVector) {
  const SymKey key = key_of("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const Bytes aad = unhex("50515253c0c1c2c3c4c5c6c7");
  const Bytes plaintext = bytes_of(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  // The ciphertext and its 16-byte tag are stored together in ct, so the expected value is one
  // string with the tag at the end.
  const std::string expected =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
      "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
      "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
      "21f9664c97637da9768812f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49";  // the tag

  auto sealed =
      key.seal_with_nonce(std::span<const std::uint8_t, 24>(nonce.data(), 24), plaintext, aad);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->v, 1);
  EXPECT_EQ(sealed->alg, Alg::Xc20p);
  EXPECT_EQ(hex(sealed->n), hex(nonce));
  EXPECT_EQ(hex(sealed->ct), expected);
  EXPECT_TRUE(sealed->enc.empty());
  auto opened = key.open(*sealed, aad);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(hex(*opened), hex(plaintext));
}

// Both calls use the same key bytes, id, text and associated data, so the differing ciphertexts
// can come only from the nonce, which seal picks anew.
TEST(SymKey, SealWritesKidAndFreshNonce) {
  const auto id = test::uuid("00112233-4455-4677-8899-aabbccddeeff");
  const SymKey key = SymKey::generate();
  const SymKey same_bytes(key.key_bytes(), id);
  auto a = same_bytes.seal(bytes_of("data"), {});
  auto b = same_bytes.seal(bytes_of("data"), {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->kid, id);
  EXPECT_EQ(a->n.size(), 24u);
  EXPECT_NE(a->n, b->n);
  EXPECT_NE(a->ct, b->ct);
  // The kid is not compared: the same key bytes under another id open it.
  auto opened = key.open(*a, {});
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(hex(*opened), hex(bytes_of("data")));
}

// Each copy changes one field of an envelope that would otherwise open. Getting Unsupported and
// not Decrypt shows that the version, algorithm and nonce length are judged before authentication.
// The 12-byte case matters because that is the nonce length of plain ChaCha20-Poly1305, where this
// form needs 24.
TEST(SymKey, OpenRefusesOtherFormsBeforeDecrypting) {
  const SymKey key = SymKey::generate();
  auto sealed = key.seal(bytes_of("data"), {});
  ASSERT_TRUE(sealed.has_value());
  Envelope v2 = *sealed;
  v2.v = 2;
  Envelope hpke = *sealed;
  hpke.alg = Alg::HpkeX25519Chacha;
  Envelope short_nonce = *sealed;
  short_nonce.n.resize(12);
  Envelope no_nonce = *sealed;
  no_nonce.n.clear();
  for (const Envelope* e : {&v2, &hpke, &short_nonce, &no_nonce})
    EXPECT_EQ(key.open(*e, {}).error(), CryptoError::Unsupported);
}

// Any change to the nonce, the ciphertext, the tag or the associated data fails as Decrypt, as
// does a ciphertext too short to hold a tag.
TEST(SymKey, TamperingFailsAsDecrypt) {
  const SymKey key = SymKey::generate();
  const auto first = nb_base::Uuid::v4();
  const auto second = nb_base::Uuid::v4();
  const Bytes aad = Aad::build(Aad::ItemKey, first, second);
  auto sealed = key.seal(bytes_of("forty-eight bytes of key material..............."), aad);
  ASSERT_TRUE(sealed.has_value());

  std::vector<std::pair<std::string, Envelope>> envelopes;
  // Bits 0 and 191 are the first and last of the 24-byte nonce; bit 77 is bit 5 of byte 9.
  for (std::size_t bit : {0u, 77u, 191u}) {
    Envelope e = *sealed;
    e.n[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    envelopes.emplace_back("n bit " + std::to_string(bit), e);
  }
  // The tag takes the last 16 bytes, so size - 17 is the last byte of the encrypted text and size
  // - 1 the last byte of the tag.
  for (std::size_t byte : {std::size_t{0}, sealed->ct.size() - 17, sealed->ct.size() - 1}) {
    Envelope e = *sealed;
    e.ct[byte] ^= 0x01;
    envelopes.emplace_back("ct byte " + std::to_string(byte), e);
  }
  Envelope truncated = *sealed;
  truncated.ct.resize(15);
  envelopes.emplace_back("15-byte ct", truncated);
  for (const auto& [name, e] : envelopes)
    EXPECT_EQ(key.open(e, aad).error(), CryptoError::Decrypt) << name;

  const Bytes other_aads[] = {
      Aad::build(Aad::ItemPayload, first, second),  // another purpose
      Aad::build(Aad::ItemKey, second, first),      // ids swapped
      Aad::build(Aad::ItemKey, first),              // an id left out
      {},
  };
  for (const Bytes& other : other_aads)
    EXPECT_EQ(key.open(*sealed, other).error(), CryptoError::Decrypt);
  // A wrong key with the right associated data gives the same error as altered data, so the caller
  // cannot tell the two apart.
  EXPECT_EQ(SymKey::generate().open(*sealed, aad).error(), CryptoError::Decrypt);
}

// The 4-byte length counts towards the padded size, which goes up to the next multiple of 256. 252
// + 4 fills 256 exactly, while 253 + 4 = 257 needs 512; in the same way 508 still fits 512 and 509
// needs 768.
TEST(Pad, Boundaries) {
  struct Case {
    std::size_t data, padded;
  };
  for (const Case c : {Case{0, 256}, Case{1, 256}, Case{252, 256}, Case{253, 512}, Case{508, 512},
                       Case{509, 768}}) {
    // The filler is not zero, so data bytes cannot be mistaken for the zero padding checked below.
    Bytes data(c.data, 0xA5);
    auto padded = pad(data);
    ASSERT_TRUE(padded.has_value());
    ASSERT_EQ(padded->size(), c.padded) << c.data;
    // The length is little-endian: 508 is 0x01FC and is written FC 01 00 00. The upper two bytes
    // are 0 in all these cases, since each size is below 65536.
    EXPECT_EQ((*padded)[0], c.data & 0xFF);
    EXPECT_EQ((*padded)[1], c.data >> 8);
    EXPECT_EQ((*padded)[2], 0);
    EXPECT_EQ((*padded)[3], 0);
    for (std::size_t i = 4 + c.data; i < c.padded; ++i)
      ASSERT_EQ((*padded)[i], 0) << i;
    auto back = unpad(*padded);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(hex(*back), hex(data));
  }
}

// Data of 4 GiB or more does not fit the 32-bit length: refused, not written with its length cut
// to the low 32 bits. The input is reserved address space with no memory behind it: the check
// comes before any byte is read or any buffer is made.
TEST(Pad, FourGiBIsRefused) {
  constexpr std::size_t kFourGiB = std::size_t{1} << 32;
  void* reserved =
      ::mmap(nullptr, kFourGiB + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  // Cut to 32 bits, these sizes would read as 0 and 1, so a missing check would yield a block that
  // looks like valid short data.
  for (std::size_t size : {kFourGiB, kFourGiB + 1}) {
    auto padded = pad(ByteView(static_cast<const std::uint8_t*>(reserved), size));
    ASSERT_FALSE(padded.has_value()) << size;
    EXPECT_EQ(padded.error(), CryptoError::Malformed) << size;
  }
  ::munmap(reserved, kFourGiB + 1);
}

TEST(Unpad, Cases) {
  struct Case {
    const char* name;
    const char* padded;
    const char* data;  // nullptr: Malformed
  };
  // The "length 2, exact" row fixes the byte order: 02000000 is 2 read little-endian but 33554432
  // read big-endian, far more than the two bytes that follow. In the "huge length" row, adding the
  // 4 header bytes in 32-bit arithmetic would wrap to 3 and seem to fit the 5-byte input.
  const Case cases[] = {
      {"empty", "", nullptr},
      {"3 bytes", "000000", nullptr},
      {"length 0, nothing after", "00000000", ""},
      {"length 2, exact", "02000000abcd", "abcd"},
      {"length one more than follows", "03000000abcd", nullptr},
      {"trailing bytes not examined", "01000000ab0102ff", "ab"},
      {"little-endian length", "00010000", nullptr},
      {"huge length", "ffffffff00", nullptr},
  };
  for (const auto& c : cases) {
    auto data = unpad(unhex(c.padded));
    if (c.data == nullptr) {
      ASSERT_FALSE(data.has_value()) << c.name;
      EXPECT_EQ(data.error(), CryptoError::Malformed) << c.name;
    } else {
      ASSERT_TRUE(data.has_value()) << c.name;
      EXPECT_EQ(hex(*data), c.data) << c.name;
    }
  }
}

// After the label come three groups of a zero byte and a 16-byte id, 3 * 17 = 51 bytes whether or
// not the ids are given. The fixed width means an id cannot slide into the place of another.
TEST(Aad, Layout) {
  const auto a = test::uuid("11111111-1111-4111-8111-111111111111");
  const auto b = test::uuid("22222222-2222-4222-8222-222222222222");
  const auto c = test::uuid("33333333-3333-4333-8333-333333333333");
  const std::string label = hex(bytes_of(labels::kAadKeyset));
  EXPECT_EQ(
      hex(Aad::build(Aad::Keyset, a)),
      label + "00" + hex(a.bytes) + "00" + std::string(32, '0') + "00" + std::string(32, '0'));
  const Bytes full = Aad::build(Aad::ItemPayload, a, b, c);
  EXPECT_EQ(hex(full), hex(bytes_of(labels::kAadItemPayload)) + "00" + hex(a.bytes) + "00" +
                           hex(b.bytes) + "00" + hex(c.bytes));
  EXPECT_EQ(full.size(), labels::kAadItemPayload.size() + 51);
  // An absent id is the nil UUID.
  EXPECT_EQ(Aad::build(Aad::VaultKey, a, nb_base::Uuid::nil()), Aad::build(Aad::VaultKey, a));
  // Every purpose has its own label.
  std::set<Bytes> distinct;
  for (auto purpose : {Aad::Keyset, Aad::VaultKey, Aad::VaultMeta, Aad::ItemKey, Aad::ItemPayload})
    distinct.insert(Aad::build(purpose, a));
  EXPECT_EQ(distinct.size(), 5u);
}

}  // namespace
}  // namespace nb_crypto
