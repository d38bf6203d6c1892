/*
 * Checks the sealing of a setup bundle between two devices and the short code that sas makes from
 * three inputs. The approver seals with its own keypair, the joiner's public key and a pre-shared
 * key with its id; the joiner opens with the mirror image of those, so a change to one of them
 * must fail. A recorded answer then ties the pairing functions to the HPKE layer beneath them in
 * both directions.
 */
#include "nb_crypto/pairing.hpp"

#include <gtest/gtest.h>

#include "hpke_envelope.hpp"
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

// Matching inputs for one exchange. The keypairs are new for each instance, while the pre-shared
// key, its id and the bundle are fixed, so a test can alter a copy of one and know the rest still
// agree.
struct Join {
  PairingKeypair approver = PairingKeypair::generate();
  PairingKeypair joiner = PairingKeypair::generate();
  Bytes psk = Bytes(32, 0x5a);
  Bytes psk_id = bytes_of("join session 42");
  Bytes bundle = bytes_of("nimbrale://setup/v1?...");
};

TEST(Pairing, SealOpen) {
  const Join j;
  auto sealed = pairing::seal(j.approver, j.joiner.public_bytes(), j.psk, j.psk_id, j.bundle);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->v, 1);
  EXPECT_EQ(sealed->alg, Alg::HpkeX25519Chacha);
  // Pairing envelopes carry a nil key id: both sides already hold each other's public keys and
  // have nothing to look up.
  EXPECT_TRUE(sealed->kid.is_nil());
  EXPECT_TRUE(sealed->n.empty());
  EXPECT_EQ(sealed->enc.size(), 32u);
  // The ciphertext is the bundle plus a 16-byte tag. Nothing is padded, so the envelope shows the
  // bundle's length.
  EXPECT_EQ(sealed->ct.size(), j.bundle.size() + 16);
  auto opened = pairing::open(j.joiner, j.approver.public_bytes(), j.psk, j.psk_id, *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(hex(*opened), hex(j.bundle));

  auto again = pairing::seal(j.approver, j.joiner.public_bytes(), j.psk, j.psk_id, j.bundle);
  ASSERT_TRUE(again.has_value());
  // Each seal uses a new ephemeral key, so enc differs, and with it the derived key and the
  // ciphertext, even for equal inputs.
  EXPECT_NE(again->enc, sealed->enc);
  EXPECT_NE(again->ct, sealed->ct);
}

TEST(Pairing, OpenRefusesAnyOtherInput) {
  const Join j;
  auto sealed = pairing::seal(j.approver, j.joiner.public_bytes(), j.psk, j.psk_id, j.bundle);
  ASSERT_TRUE(sealed.has_value());
  const PairingKeypair stranger = PairingKeypair::generate();
  Bytes other_psk = j.psk;
  other_psk[31] ^= 1;
  Envelope flipped_ct = *sealed;
  flipped_ct.ct[0] ^= 1;
  Envelope flipped_enc = *sealed;
  flipped_enc.enc[0] ^= 1;

  // ASSERT_FALSE returns from this lambda only, so one wrong acceptance skips its own error check
  // and the remaining cases still run. The name tells which input was changed.
  const auto decrypt_fails = [&](const char* name, const PairingKeypair& me,
                                 std::span<const std::uint8_t> sender, const Bytes& psk,
                                 const Bytes& psk_id, const Envelope& e) {
    auto opened = pairing::open(me, sender, psk, psk_id, e);
    ASSERT_FALSE(opened.has_value()) << name;
    EXPECT_EQ(opened.error(), CryptoError::Decrypt) << name;
  };
  decrypt_fails("sender", j.joiner, stranger.public_bytes(), j.psk, j.psk_id, *sealed);
  decrypt_fails("recipient", stranger, j.approver.public_bytes(), j.psk, j.psk_id, *sealed);
  decrypt_fails("psk", j.joiner, j.approver.public_bytes(), other_psk, j.psk_id, *sealed);
  decrypt_fails("psk id", j.joiner, j.approver.public_bytes(), j.psk, bytes_of("other"), *sealed);
  // On opening, a pre-shared key of the wrong length looks like a wrong one and gives Decrypt.
  // pairing::seal reports the same mistake as Malformed.
  decrypt_fails("short psk", j.joiner, j.approver.public_bytes(), Bytes(31, 0x5a), j.psk_id,
                *sealed);
  decrypt_fails("ct", j.joiner, j.approver.public_bytes(), j.psk, j.psk_id, flipped_ct);
  decrypt_fails("enc", j.joiner, j.approver.public_bytes(), j.psk, j.psk_id, flipped_enc);

  // The kid is not authenticated, so an envelope with a different one still opens.
  Envelope other_kid = *sealed;
  other_kid.kid = nb_base::Uuid::v4();
  EXPECT_TRUE(pairing::open(j.joiner, j.approver.public_bytes(), j.psk, j.psk_id, other_kid));

  // These are refused for their form: the algorithm and the version give Unsupported, and a
  // 31-byte enc or sender key gives Malformed.
  Envelope xc20p = *sealed;
  xc20p.alg = Alg::Xc20p;
  Envelope v0 = *sealed;
  v0.v = 0;
  Envelope short_enc = *sealed;
  short_enc.enc.resize(31);
  const auto pk = j.approver.public_bytes();
  EXPECT_EQ(pairing::open(j.joiner, pk, j.psk, j.psk_id, xc20p).error(), CryptoError::Unsupported);
  EXPECT_EQ(pairing::open(j.joiner, pk, j.psk, j.psk_id, v0).error(), CryptoError::Unsupported);
  EXPECT_EQ(pairing::open(j.joiner, pk, j.psk, j.psk_id, short_enc).error(),
            CryptoError::Malformed);
  EXPECT_EQ(pairing::open(j.joiner, std::span(pk).first(31), j.psk, j.psk_id, *sealed).error(),
            CryptoError::Malformed);
}

TEST(Pairing, SealChecksSizesFirst) {
  const Join j;
  const auto pk = j.joiner.public_bytes();
  // The pre-shared key must be exactly 32 bytes. One less, one more and none at all are refused
  // alike.
  for (std::size_t size : {31u, 33u, 0u})
    EXPECT_EQ(pairing::seal(j.approver, pk, Bytes(size, 1), j.psk_id, j.bundle).error(),
              CryptoError::Malformed)
        << size;
  EXPECT_EQ(pairing::seal(j.approver, std::span(pk).first(31), j.psk, j.psk_id, j.bundle).error(),
            CryptoError::Malformed);
  // The all-zero key has the right size, so it passes the size check and fails in the key
  // exchange, where the shared secret would be all zero.
  EXPECT_EQ(pairing::seal(j.approver, Bytes(32, 0), j.psk, j.psk_id, j.bundle).error(),
            CryptoError::Encrypt);
}

// A join bundle sealed apart from this code (data/join_seal_kat.py: RFC 9180 auth_psk written
// out in Python, the join label spelled out there, checked against RFC 9180 A.2.4). Its label is
// ours; our HPKE seals it again byte for byte from the recorded inputs; what pairing::seal makes
// opens with the recorded info and associated data, and pairing::open opens what they seal. A
// change of the join label, or of how seal and open use it, fails here.
TEST(Pairing, KnownAnswerBundle) {
  const auto kat = test::load_json("join_seal_kat.json");
  const auto field = [&](const char* name) { return unhex(kat[name].get<std::string>()); };
  const hpke::KeyPair recipient = hpke::derive_key_pair(field("ikmR"));
  const hpke::KeyPair sender = hpke::derive_key_pair(field("ikmS"));
  // The derived public keys are asserted first: if key derivation differed, the later mismatches
  // would say nothing about sealing.
  ASSERT_EQ(hex(recipient.pk), kat["pkR"]);
  ASSERT_EQ(hex(sender.pk), kat["pkS"]);
  const Bytes psk = field("psk"), psk_id = field("psk_id"), pt = field("pt");
  const Bytes info = field("info"), aad = field("aad");
  EXPECT_EQ(hex(info), hex(bytes_of(labels::kJoin)));

  const Bytes ikm_e = field("ikmE");
  // Supplying ikm_e fixes the ephemeral key, which makes enc and ct repeatable and lets them be
  // compared with the record.
  auto again = hpke::seal_auth_psk(recipient.pk, info, aad, pt, psk, psk_id, sender, ikm_e);
  ASSERT_TRUE(again);
  EXPECT_EQ(hex(again->enc), kat["enc"]);
  EXPECT_EQ(hex(again->ct), kat["ct"]);

  const PairingKeypair approver = PairingKeypair::generate();
  // The ephemeral key cannot be set through pairing::seal, so its output cannot be compared byte
  // for byte. Opening it one layer down with the recorded info and aad proves the same agreement.
  auto sealed = pairing::seal(approver, recipient.pk, psk, psk_id, pt);
  ASSERT_TRUE(sealed);
  auto opened = hpke::open_auth_psk(sealed->enc, recipient, info, aad, sealed->ct, psk, psk_id,
                                    approver.public_bytes());
  ASSERT_TRUE(opened) << "pairing::seal does not use the recorded info and associated data";
  EXPECT_EQ(hex(*opened), hex(pt));

  const PairingKeypair joiner = PairingKeypair::generate();
  // The reverse direction: the lower layer seals with the recorded values, and hpke_envelope gives
  // the result the form pairing::open expects, with a nil kid.
  auto bundle = hpke::seal_auth_psk(joiner.public_bytes(), info, aad, pt, psk, psk_id, sender);
  ASSERT_TRUE(bundle);
  auto got =
      pairing::open(joiner, sender.pk, psk, psk_id, hpke_envelope(nb_base::Uuid::nil(), *bundle));
  ASSERT_TRUE(got) << "pairing::open does not use the recorded info and associated data";
  EXPECT_EQ(hex(*got), hex(pt));
}

// Known answers computed apart from this code (Python hashlib over the label, 0x00, inputs).
TEST(Sas, Codes) {
  EXPECT_EQ(sas(bytes_of("abc"), bytes_of("def"), bytes_of("ghi")), "681 886");
  // Without lengths, moving bytes between neighbours keeps the code; reordering changes it.
  EXPECT_EQ(sas(bytes_of("ab"), bytes_of("cdefg"), bytes_of("hi")), "681 886");
  // The inputs are hashed in order, so both devices must pass them in the same order to show the
  // same code.
  EXPECT_NE(sas(bytes_of("def"), bytes_of("abc"), bytes_of("ghi")), "681 886");
  // The first four digest bytes are a multiple of 1,000,000 here.
  EXPECT_EQ(sas(unhex("000df94f"), {}, {}), "000 000");
  // The code is the first four digest bytes modulo 1,000,000, written as six digits with a space
  // in the middle. Leading zeros must stay: a remainder of 42 has to read "000 042", or the length
  // would vary.
  for (int i = 0; i < 50; ++i) {
    const std::string code = sas(bytes_of(std::to_string(i)), {}, {});
    ASSERT_EQ(code.size(), 7u);
    EXPECT_EQ(code[3], ' ');
  }
}

}  // namespace
}  // namespace nb_crypto
