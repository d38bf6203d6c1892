/*
 * Checks the HPKE code against the RFC 9180 vectors for base and auth_psk modes, then against
 * inputs it has to refuse. A helper loads one vector by mode number, derives its key pairs and
 * hides the difference between the modes when contexts are set up, so the same parameterized tests
 * run for both. The later tests reuse the vectors' keys but mostly let sealing choose its own
 * ephemeral key, and check which error each side reports.
 */
#include "hpke.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_util.hpp"

namespace nb_crypto::hpke {
namespace {

using test::Bytes;
using test::bytes_of;
using test::hex;
using test::unhex;

// The name must be present: operator[] on a const JSON object does not handle a missing key.
std::string field(const nlohmann::json& v, const std::string& name) {
  return v[name].get<std::string>();
}

// RFC 9180 A.2.1 (mode_base) and A.2.4 (mode_auth_psk) for our suite.
struct Vector {
  nlohmann::json json;
  Mode mode;
  Bytes ikmE, info, psk, psk_id;
  KeyPair r, s;

  // The pairs are derived from the vector's ikm values instead of being read as keys, so the
  // encryption tests also depend on derive_key_pair being right; DeriveKeyPair below checks that
  // on its own.
  explicit Vector(int wanted) {
    const auto file = test::load_json("rfc9180_hpke_x25519_sha256_chacha20poly1305.json");
    for (const auto& v : file["vectors"])
      if (v["mode"] == wanted) json = v;
    mode = static_cast<Mode>(wanted);
    ikmE = unhex(field(json, "ikmE"));
    info = unhex(field(json, "info"));
    r = derive_key_pair(unhex(field(json, "ikmR")));
    // In base mode s, psk and psk_id stay unset, and neither setup function reads them then.
    if (mode == Mode::auth_psk) {
      s = derive_key_pair(unhex(field(json, "ikmS")));
      psk = unhex(field(json, "psk"));
      psk_id = unhex(field(json, "psk_id"));
    }
  }
  // Passing ikmE replaces the random ephemeral key with the vector's, without which enc and the
  // ciphertexts could not be compared with published values.
  std::expected<SenderSetup, CryptoError> setup_s() const {
    return mode == Mode::base ? setup_base_s(r.pk, info, ByteView(ikmE))
                              : setup_auth_psk_s(r.pk, info, psk, psk_id, s, ByteView(ikmE));
  }
  // The receiver gets only the public half of the sender's pair, as a real recipient would.
  std::expected<Context, CryptoError> setup_r(ByteView enc) const {
    return mode == Mode::base ? setup_base_r(enc, r, info)
                              : setup_auth_psk_r(enc, r, info, psk, psk_id, s.pk);
  }
};

class Rfc9180 : public ::testing::TestWithParam<int> {};

TEST_P(Rfc9180, DeriveKeyPair) {
  const Vector v(GetParam());
  for (std::string who : {"E", "R", "S"}) {
    // The base vector has no sender key, so "S" is skipped there.
    if (!v.json.contains("ikm" + who)) continue;
    const KeyPair pair = derive_key_pair(unhex(field(v.json, "ikm" + who)));
    EXPECT_EQ(hex(pair.sk), field(v.json, "sk" + who + "m")) << who;
    EXPECT_EQ(hex(pair.pk), field(v.json, "pk" + who + "m")) << who;
  }
}

// Every encryption of the appendix, through one sender and one receiver context that step
// through all sequence numbers up to the last one listed.
TEST_P(Rfc9180, Encryptions) {
  const Vector v(GetParam());
  auto sender = v.setup_s();
  ASSERT_TRUE(sender.has_value());
  EXPECT_EQ(hex(sender->enc), field(v.json, "enc"));
  auto receiver = v.setup_r(sender->enc);
  ASSERT_TRUE(receiver.has_value());

  const auto& encryptions = v.json["encryptions"];
  // One plaintext serves all sequence numbers, so the listed ciphertexts match only if the entries
  // share it.
  const Bytes pt = unhex(field(encryptions[0], "pt"));
  std::size_t checked = 0;
  const auto last = encryptions.back()["seq"].get<std::uint64_t>();
  // Each seal and open moves its context on by one, and the nonce depends on that count. The
  // numbers between listed entries must therefore be run too, with both sides in step.
  for (std::uint64_t seq = 0; seq <= last; ++seq) {
    const Bytes aad = bytes_of("Count-" + std::to_string(seq));
    auto ct = sender->ctx.seal(aad, pt);
    ASSERT_TRUE(ct.has_value());
    auto opened = receiver->open(aad, *ct);
    ASSERT_TRUE(opened.has_value()) << "seq " << seq;
    EXPECT_EQ(hex(*opened), hex(pt));
    for (const auto& e : encryptions) {
      if (e["seq"].get<std::uint64_t>() != seq) continue;
      EXPECT_EQ(hex(aad), field(e, "aad"));
      EXPECT_EQ(hex(*ct), field(e, "ct")) << "seq " << seq;
      ++checked;
    }
  }
  // Catches an entry that the loop never reached, such as one with a number above that of the last
  // entry.
  EXPECT_EQ(checked, encryptions.size());
}

// The single-shot API is the context at sequence number 0.
TEST_P(Rfc9180, SingleShot) {
  const Vector v(GetParam());
  const auto& first = v.json["encryptions"][0];
  const Bytes pt = unhex(field(first, "pt"));
  const Bytes aad = unhex(field(first, "aad"));
  auto sealed = v.mode == Mode::base ? seal_base(v.r.pk, v.info, aad, pt, ByteView(v.ikmE))
                                     : seal_auth_psk(v.r.pk, v.info, aad, pt, v.psk, v.psk_id, v.s,
                                                     ByteView(v.ikmE));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(hex(sealed->enc), field(v.json, "enc"));
  EXPECT_EQ(hex(sealed->ct), field(first, "ct"));
  auto opened = v.mode == Mode::base ? open_base(sealed->enc, v.r, v.info, aad, sealed->ct)
                                     : open_auth_psk(sealed->enc, v.r, v.info, aad, sealed->ct,
                                                     v.psk, v.psk_id, v.s.pk);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(hex(*opened), hex(pt));
}

// 0 and 3 are the RFC's mode numbers; the constructor of Vector looks them up in the file and
// casts them to Mode.
INSTANTIATE_TEST_SUITE_P(Modes, Rfc9180, ::testing::Values(0, 3), [](const auto& param_info) {
  return std::string(param_info.param == 0 ? "Base" : "AuthPsk");
});

// Any change to an input of auth_psk opening fails authentication.
TEST(Hpke, AuthPskOpenRefusesEveryWrongInput) {
  const Vector v(3);
  const Bytes aad = bytes_of("aad");
  const Bytes pt = bytes_of("setup bundle");
  // No ikmE is given, so this seals with a fresh ephemeral key; only the long-term keys, info and
  // PSK come from the vector.
  auto sealed = seal_auth_psk(v.r.pk, v.info, aad, pt, v.psk, v.psk_id, v.s);
  ASSERT_TRUE(sealed.has_value());
  Bytes other_psk = v.psk;
  other_psk[0] ^= 1;
  const KeyPair stranger = derive_key_pair(bytes_of("stranger"));
  Bytes flipped_ct = sealed->ct;
  // The last byte of ct belongs to the tag, so this row leaves the encrypted text itself intact.
  flipped_ct.back() ^= 0x80;
  auto flipped_enc = sealed->enc;
  flipped_enc[3] ^= 0x01;

  // The views and the reference own nothing, so the altered inputs are named locals that outlive
  // the table.
  struct Case {
    const char* name;
    ByteView enc;
    const KeyPair& r;
    ByteView info, aad, ct, psk, psk_id, pkS;
  };
  const Bytes other_info = bytes_of("other info");
  const Bytes other_id = bytes_of("other id");
  // Each row changes one input and keeps the rest, except the last, which drops both the PSK and
  // its id. The "aad" row borrows other_id merely as bytes that differ from the real ones.
  const Case cases[] = {
      {"psk", sealed->enc, v.r, v.info, aad, sealed->ct, other_psk, v.psk_id, v.s.pk},
      {"psk id", sealed->enc, v.r, v.info, aad, sealed->ct, v.psk, other_id, v.s.pk},
      {"sender", sealed->enc, v.r, v.info, aad, sealed->ct, v.psk, v.psk_id, stranger.pk},
      {"recipient", sealed->enc, stranger, v.info, aad, sealed->ct, v.psk, v.psk_id, v.s.pk},
      {"info", sealed->enc, v.r, other_info, aad, sealed->ct, v.psk, v.psk_id, v.s.pk},
      {"aad", sealed->enc, v.r, v.info, other_id, sealed->ct, v.psk, v.psk_id, v.s.pk},
      {"ct", sealed->enc, v.r, v.info, aad, flipped_ct, v.psk, v.psk_id, v.s.pk},
      {"enc", flipped_enc, v.r, v.info, aad, sealed->ct, v.psk, v.psk_id, v.s.pk},
      {"no psk", sealed->enc, v.r, v.info, aad, sealed->ct, {}, {}, v.s.pk},
  };
  for (const auto& c : cases) {
    auto opened = open_auth_psk(c.enc, c.r, c.info, c.aad, c.ct, c.psk, c.psk_id, c.pkS);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error(), CryptoError::Decrypt) << c.name;
  }
}

// Section 7.1.4: a DH result of all zeros (a small-order public key) is refused on both sides.
TEST(Hpke, AllZeroSharedSecretRefused) {
  const Vector v(0);
  // These are the u-coordinates 0 and 1 in little-endian form. Both are points of small order, and
  // X25519 maps them to zero for any private key because its clamped scalars are multiples of 8.
  const Bytes small_order[] = {Bytes(32, 0), unhex("01" + std::string(62, '0'))};
  for (const Bytes& pk : small_order) {
    auto sealed = seal_base(pk, v.info, {}, bytes_of("x"));
    ASSERT_FALSE(sealed.has_value()) << hex(pk);
    EXPECT_EQ(sealed.error(), CryptoError::Encrypt);
    // 17 bytes are room for one byte of text and a 16-byte tag, so the input is not refused for
    // being too short.
    auto opened = open_base(pk, v.r, v.info, {}, Bytes(17, 0));
    ASSERT_FALSE(opened.has_value()) << hex(pk);
    EXPECT_EQ(opened.error(), CryptoError::Decrypt);
    // The PSK and its id are both given, so the refusal comes from the shared secret and not from
    // the check on PSK inputs. The recipient's pair stands in as sender, since the base vector has
    // none.
    auto auth = seal_auth_psk(pk, v.info, {}, bytes_of("x"), Bytes(32, 1), bytes_of("id"), v.r);
    ASSERT_FALSE(auth.has_value()) << hex(pk);
    EXPECT_EQ(auth.error(), CryptoError::Encrypt);
  }
}

// The mode needs a PSK and an id together: the calls leave out both, then the id, then the PSK.
TEST(Hpke, PskInputsMustAgreeWithMode) {
  const Vector v(3);
  EXPECT_EQ(seal_auth_psk(v.r.pk, v.info, {}, {}, {}, {}, v.s).error(), CryptoError::Encrypt);
  EXPECT_EQ(seal_auth_psk(v.r.pk, v.info, {}, {}, v.psk, {}, v.s).error(), CryptoError::Encrypt);
  EXPECT_EQ(seal_auth_psk(v.r.pk, v.info, {}, {}, {}, v.psk_id, v.s).error(), CryptoError::Encrypt);
}

// A single-shot seal always uses sequence number 0, so a repeated ephemeral key would repeat the
// AEAD key and nonce as well. Differing enc and ct for equal inputs show that a new one is made
// each time.
TEST(Hpke, FreshEphemeralKeyEverySeal) {
  const Vector v(0);
  auto a = seal_base(v.r.pk, v.info, {}, bytes_of("same"));
  auto b = seal_base(v.r.pk, v.info, {}, bytes_of("same"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(hex(a->enc), hex(b->enc));
  EXPECT_NE(hex(a->ct), hex(b->ct));
}

}  // namespace
}  // namespace nb_crypto::hpke
