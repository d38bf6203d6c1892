/*
 * Checks how passkeys are created, stored, registered and used for signing, against published RFC
 * 6979 and WebAuthn vectors, hand-computed byte layouts and the OpenSSL command line. Helpers turn
 * hex into a SigningKey, wrap it in a Passkey through from_signing_key, or ask generate for a
 * random one; the tests then pass that Passkey to registration and assertion and compare the bytes
 * that come back. The stored private_key is a DER document that decode_signing_key must read
 * strictly, so a large part of the cases corrupts or rebuilds that document piece by piece. The
 * last parts look for the scalar in freed memory and let OpenSSL verify what was written.
 */
#include "nb_model/passkey.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model_test_data.hpp"
#include "nb_base/hash.hpp"
#include "nb_test/freed_blocks.hpp"
#include "rfc6979.hpp"

namespace nb_model {
namespace {

using nb_base::Bytes;
using nb_base::SecretBytes;
using test::hex;
using test::unhex;

// Joins the parts into one owned buffer. The parts are views, so temporaries such as Bytes{0x04}
// may be passed: they live until the full expression ends, and the result no longer refers to
// them.
Bytes concat(std::initializer_list<nb_base::ByteView> parts) {
  Bytes out;
  for (auto p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds a key straight from hex, without checking that the point belongs to the scalar. d, x and
// y must be 32 bytes long each, because the copies into the fixed arrays check no length; the
// point becomes 0x04, x, y, which is 65 bytes.
SigningKey key_of(std::string_view d, std::string_view x, std::string_view y) {
  SigningKey key;
  const auto scalar = unhex(d);
  std::copy(scalar.begin(), scalar.end(), key.scalar.begin());
  const auto point = concat({Bytes{0x04}, unhex(x), unhex(y)});
  std::copy(point.begin(), point.end(), key.public_point.begin());
  return key;
}

// Wraps a known key with fixed user data that FixedLayouts checks again later. A function that
// returns a value cannot use ASSERT_*, so a failure is recorded by EXPECT_TRUE and an empty
// Passkey is returned instead of reading a missing value.
Passkey passkey_of(const SigningKey& key, nb_base::ByteView credential_id,
                   std::string_view rp_id = "example.org") {
  const std::uint8_t handle[] = {1, 2, 3};
  auto p = from_signing_key(key, SecretBytes(credential_id.begin(), credential_id.end()), rp_id,
                            handle, "alice", 1700000000);
  EXPECT_TRUE(p.has_value());
  return p.value_or(Passkey{});
}

// A fresh random passkey for tests that need no known key. Two calls give different credential ids
// and private keys, which GenerateChecksAndShape relies on.
Passkey new_passkey(std::string_view rp_id = "example.com") {
  const std::uint8_t handle[] = {9, 9, 9, 9};
  auto p = generate(rp_id, handle, "bob", 42);
  EXPECT_TRUE(p.has_value());
  return p.value_or(Passkey{});
}

std::array<std::uint8_t, 32> hash_of(std::string_view s) {
  return nb_base::sha256(nb_base::as_bytes(s));
}

// ---- RFC 6979 ----

TEST(Rfc6979, AppendixA25P256Sha256) {
  // Each signature is checked in two stages: first the nonce from the generator alone, then r and
  // s from sign_der. A mismatch in k points at the nonce derivation, a mismatch only in r or s at
  // the signing.
  const auto data = test::load_json("rfc6979_p256_sha256.json");
  const auto key =
      key_of(data["private_key_x"].get<std::string>(), data["public_key_ux"].get<std::string>(),
             data["public_key_uy"].get<std::string>());
  // The public key of the appendix is what our decoder derives from the scalar.
  auto decoded = decode_signing_key(passkey_of(key, Bytes{1}).private_key);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(hex(decoded->public_point), hex(key.public_point));

  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM* x = BN_bin2bn(key.scalar.data(), 32, nullptr);
  BIGNUM* k = BN_new();
  ASSERT_EQ(data["signatures"].size(), 2u);
  for (const auto& v : data["signatures"]) {
    const std::string message = v["message"];
    const auto h = hash_of(message);
    rfc6979::NonceGenerator nonces(EC_GROUP_get0_order(group), x, h);
    ASSERT_TRUE(nonces.next(k));
    // BN_bn2binpad pads on the left to 32 bytes, so a value with leading zero bytes still gives
    // the 64 hex digits the vector holds.
    std::array<std::uint8_t, 32> k_bytes{};
    BN_bn2binpad(k, k_bytes.data(), 32);
    EXPECT_EQ(hex(k_bytes), v["k"]) << message;

    const auto der = sign_der(key, nb_base::as_bytes(message));
    // d2i_ECDSA_SIG moves the pointer it is given past the bytes it read, so it gets a separate
    // variable. The DER integers vary in length, which is why r and s are padded to 32 bytes again
    // before the comparison.
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(sig, nullptr);
    std::array<std::uint8_t, 32> r{}, s{};
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), r.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), s.data(), 32);
    EXPECT_EQ(hex(r), v["r"]) << message;
    EXPECT_EQ(hex(s), v["s"]) << message;
    ECDSA_SIG_free(sig);
  }
  BN_free(k);
  BN_free(x);
  EC_GROUP_free(group);
}

// A group order shorter than the hash makes bits2int drop bits, and here the first two
// candidates are out of range, so the retry of step h runs twice.
TEST(Rfc6979, AppendixA12ShortOrderAndRetries) {
  const auto data = test::load_json("rfc6979_generation_of_k.json");
  auto bn = [](const std::string& hex_text) {
    const auto bytes = unhex(hex_text);
    return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
  };
  BIGNUM* q = bn(data["q"]);
  BIGNUM* x = bn(data["x"]);
  BIGNUM* k = BN_new();
  rfc6979::NonceGenerator nonces(q, x, hash_of(data["message"].get<std::string>()));
  ASSERT_TRUE(nonces.next(k));
  // Here the width follows q rather than a fixed 32 bytes, since k is written with as many bytes
  // as the order has.
  Bytes k_bytes(static_cast<std::size_t>(BN_num_bytes(q)));
  BN_bn2binpad(k, k_bytes.data(), static_cast<int>(k_bytes.size()));
  EXPECT_EQ(hex(k_bytes), data["k"]);
  BN_free(k);
  BN_free(x);
  BN_free(q);
}

// ---- Published WebAuthn vectors: layouts and deterministic signatures ----

TEST(Passkey, WebAuthnVectors) {
  const auto data = test::load_json("webauthn_l3.json");
  ASSERT_EQ(data["test_vectors"].size(), 4u);
  for (const auto& v : data["test_vectors"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const auto& reg = v["registration"];
    const auto& auth = v["authentication"];
    const auto& computed = v["computed_breakdown_not_in_spec"];
    // The vectors give the public point separately from the scalar, so key_of receives x and y as
    // published and nothing here depends on our own point derivation.
    const auto key = key_of(reg["credential_private_key"]["hex"].get<std::string>(),
                            computed["credential_public_key_x"].get<std::string>(),
                            computed["credential_public_key_y"].get<std::string>());
    const auto credential_id = unhex(reg["credential_id"]["hex"].get<std::string>());
    const auto passkey = passkey_of(key, credential_id, v["rp_id"].get<std::string>());

    // Their attestation object with our flags and AAGUID is ours, byte for byte.
    auto expected_object = unhex(reg["attestationObject"].get<std::string>());
    const auto prefix = unhex(data["attestation_object"]["prefix_hex_for_none"].get<std::string>());
    // The last byte of the prefix is the CBOR head of the authenticator data's byte string: 0x59
    // is followed by a two-byte length and 0x58 by a one-byte length. The head therefore takes 3
    // or 2 bytes, and the data begins right after it.
    const std::size_t head = expected_object[prefix.size() - 1] == 0x59 ? 3 : 2;
    const std::size_t auth_at = prefix.size() - 1 + head;
    // Authenticator data starts with a 32-byte hash of the rp id, then one flags byte and a
    // four-byte counter, so the flags are at 32 and the AAGUID at 32 + 1 + 4 = 37. Both are
    // replaced in place with the same size, which keeps the CBOR lengths around them valid.
    expected_object[auth_at + 32] = 0x5D;
    std::copy(kAaguid.begin(), kAaguid.end(), expected_object.begin() + auth_at + 37);
    auto reg_out = registration(passkey);
    ASSERT_TRUE(reg_out.has_value());
    EXPECT_EQ(hex(reg_out->attestation_object), hex(expected_object));
    EXPECT_EQ(hex(reg_out->authenticator_data),
              hex(Bytes(expected_object.begin() + auth_at, expected_object.end())));
    EXPECT_EQ(hex(reg_out->credential_id), hex(credential_id));

    // The published signature is reproduced exactly (RFC 6979 nonces).
    const auto client_data_hash = nb_base::sha256(unhex(auth["clientDataJSON"].get<std::string>()));
    // The signed message is the authenticator data followed by the SHA-256 of the client data.
    // Their unmodified data is signed here, because a changed flags byte would give another
    // signature than the published one.
    const auto their_data = unhex(auth["authenticatorData"].get<std::string>());
    EXPECT_EQ(hex(sign_der(key, concat({their_data, client_data_hash}))), auth["signature"]);

    auto assertion_out = assertion(passkey, "example.org", client_data_hash);
    ASSERT_TRUE(assertion_out.has_value());
    // Only the flags byte differs from the published data: 0x1D is 0x5D without 0x40, the bit that
    // announces attested credential data, which an assertion does not carry. The rp id hash and
    // the zero counter must agree as they stand.
    auto ours = their_data;
    ours[32] = 0x1D;
    EXPECT_EQ(hex(assertion_out->authenticator_data), hex(ours));
  }
}

TEST(Passkey, FixedLayouts) {
  const auto data = test::load_json("webauthn_l3.json");
  const auto& cose = data["cose_key_es256"];
  PublicPoint point{};
  const auto p = concat({Bytes{0x04}, unhex(cose["example_x"].get<std::string>()),
                         unhex(cose["example_y"].get<std::string>())});
  std::copy(p.begin(), p.end(), point.begin());
  EXPECT_EQ(hex(cose_key(point)), cose["example_cbor_hex"]);

  const auto& v = data["test_vectors"][0];
  const std::string d = v["registration"]["credential_private_key"]["hex"];
  const std::string x = v["computed_breakdown_not_in_spec"]["credential_public_key_x"];
  const std::string y = v["computed_breakdown_not_in_spec"]["credential_public_key_y"];
  // A repeated 0xAB makes the 16-byte credential id easy to find in the expected authenticator
  // data below, where it follows its length 0010.
  const auto passkey = passkey_of(key_of(d, x, y), Bytes(16, 0xAB));
  // The expected document is the fixed DER text around the three variable parts: 36 bytes before
  // the scalar, 32 for the scalar, 6 up to and including the point's 0x04 tag, and 64 for x and y,
  // 138 in all.
  EXPECT_EQ(hex(passkey.private_key),
            "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420" + d +
                "a14403420004" + x + y);
  EXPECT_EQ(passkey.sign_count, 0u);
  EXPECT_EQ(passkey.rp_id, "example.org");
  EXPECT_EQ(passkey.user_name, "alice");
  EXPECT_EQ(passkey.created_at, 1700000000);

  auto reg = registration(passkey);
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(hex(reg->public_key_spki),
            "3059301306072a8648ce3d020106082a8648ce3d030107034200"
            "04" +
                x + y);
  EXPECT_EQ(hex(reg->cose_public_key), "a5010203262001215820" + x + "225820" + y);
  const std::string rp_hash = hex(hash_of("example.org"));
  // Parts in order: rp id hash, flags 5d, counter 00000000, AAGUID, a two-byte big-endian id
  // length, the id, and the COSE key. That is 32 + 1 + 4 + 16 + 2 + 16 + 77 = 148 bytes.
  EXPECT_EQ(hex(reg->authenticator_data),
            rp_hash + "5d00000000" + hex(kAaguid) + "0010" +
                std::string(32, 'a').replace(0, 32, hex(Bytes(16, 0xAB))) +
                hex(reg->cose_public_key));
  // 28 bytes of CBOR map, a two-byte head 58 94 and 148 (0x94) bytes of authenticator data add up
  // to 178.
  ASSERT_EQ(reg->attestation_object.size(), 178u);
  EXPECT_EQ(hex(reg->attestation_object),
            "a363666d74646e6f6e656761747453746d74a06861757468446174615894" +
                hex(reg->authenticator_data));
  EXPECT_EQ(aaguid().to_string().size(), 36u);
}

// ---- Relying-party ids, generation, assertion ----

TEST(Passkey, RpIdRule) {
  // 249 + 4 = 253 characters is the longest id accepted; the next case adds one more and is
  // refused. The long run of letters also shows that a single label has no shorter limit of its
  // own.
  const std::string long_ok = std::string(249, 'a') + ".com";
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {long_ok, true},
      {long_ok + "m", false},
      {"Example.com", false},
      {"example.com ", false},
      {"ex_ample.com", false},
      {"-example.com", false},
      {".example.com", false},
      {"example.com.", false},
      {"example.com-", false},
      {"example..com", false},
      {"exa:mple.com", false},
      {"exämple.com", false},
      {"localhost", true},
      {"192.168.0.1", true},
      {"my-site.example.co.uk", true},
  };
  for (const auto& [rp_id, ok] : cases) {
    auto r = validate_rp_id(rp_id);
    EXPECT_EQ(r.has_value(), ok) << rp_id;
    if (!r) {
      EXPECT_EQ(r.error(), PasskeyError::InvalidRpId);
    }
  }
}

TEST(Passkey, GenerateChecksAndShape) {
  auto generate_with = [](std::string_view rp_id, std::size_t handle_size) {
    return generate(rp_id, Bytes(handle_size, 7), "", 5);
  };
  // User handles may hold 1 to 64 bytes: 0 and 65 are refused, 1 and 64 pass.
  EXPECT_EQ(generate_with("example.com", 0).error(), PasskeyError::InvalidUserHandle);
  EXPECT_EQ(generate_with("example.com", 65).error(), PasskeyError::InvalidUserHandle);
  // Both arguments are bad here, and the error shows that the rp id is tested before the handle.
  EXPECT_EQ(generate_with("Example.com", 0).error(), PasskeyError::InvalidRpId);
  ASSERT_TRUE(generate_with("example.com", 1).has_value());
  auto p = generate_with("example.com", 64);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->credential_id.size(), 16u);
  EXPECT_EQ(p->user_handle.size(), 64u);
  EXPECT_EQ(p->user_name, "");
  EXPECT_EQ(p->sign_count, 0u);
  EXPECT_EQ(p->created_at, 5);
  ASSERT_EQ(p->private_key.size(), 138u);
  // 30 81 87 announces 135 content bytes, and with these 3 header bytes the document reaches the
  // 138 asserted above. Then come the version 02 01 00 and the start of the algorithm, 30 13.
  EXPECT_EQ(hex(Bytes(p->private_key.begin(), p->private_key.begin() + 8)), "3081870201003013");
  EXPECT_NE(new_passkey().credential_id, new_passkey().credential_id);
  EXPECT_NE(new_passkey().private_key, new_passkey().private_key);

  auto reg = registration(*p);
  ASSERT_TRUE(reg.has_value());
  // The offsets below follow from this layout: the id length is at 53 and 54, the 16-byte id runs
  // from 55 to 70, and the COSE key fills the rest from 71.
  ASSERT_EQ(reg->authenticator_data.size(), 148u);
  EXPECT_EQ(reg->authenticator_data[32], 0x5D);
  EXPECT_EQ(hex(Bytes(reg->authenticator_data.begin() + 53, reg->authenticator_data.begin() + 55)),
            "0010");
  EXPECT_EQ(Bytes(reg->authenticator_data.begin() + 71, reg->authenticator_data.end()),
            reg->cose_public_key);
  // COSE x and y are the SPKI's point.
  EXPECT_EQ(Bytes(reg->cose_public_key.begin() + 10, reg->cose_public_key.begin() + 42),
            Bytes(reg->public_key_spki.begin() + 27, reg->public_key_spki.begin() + 59));
  EXPECT_EQ(Bytes(reg->cose_public_key.begin() + 45, reg->cose_public_key.end()),
            Bytes(reg->public_key_spki.begin() + 59, reg->public_key_spki.end()));
}

TEST(Passkey, AssertionChecksInOrder) {
  const auto p = new_passkey("example.com");
  const Bytes h32(32, 1), h31(31, 1), h33(33, 1);
  struct Case {
    std::string rp_id;
    Bytes hash;
    PasskeyError error;
  };
  // Several rows carry two faults, and the expected error is that of the earlier test: form of the
  // rp id, then hash length, then the match with the stored rp id. The last rows show that the
  // match is exact: neither a shortened id nor a subdomain is taken for example.com.
  const Case cases[] = {
      {"Example.com", h31, PasskeyError::InvalidRpId},
      {"EXAMPLE.COM", h32, PasskeyError::InvalidRpId},
      {"other.com", h31, PasskeyError::InvalidClientDataHash},
      {"other.com", h33, PasskeyError::InvalidClientDataHash},
      {"example.com", Bytes{}, PasskeyError::InvalidClientDataHash},
      {"other.com", h32, PasskeyError::RpMismatch},
      {"example.co", h32, PasskeyError::RpMismatch},
      {"www.example.com", h32, PasskeyError::RpMismatch},
  };
  for (const auto& c : cases) {
    auto r = assertion(p, c.rp_id, c.hash);
    ASSERT_FALSE(r.has_value()) << c.rp_id;
    EXPECT_EQ(r.error(), c.error) << c.rp_id << " " << c.hash.size();
  }
  EXPECT_EQ(message(PasskeyError::InvalidClientDataHash), "client data hash must be 32 bytes");
}

TEST(Passkey, AssertionCountAndDeterminism) {
  auto p = new_passkey("example.com");
  // A nonzero count shows that the stored value goes into the data in big-endian form, as
  // 00000007, and that assertion leaves it unchanged. Anyone who wants it to advance has to do so
  // outside this call.
  p.sign_count = 7;
  const Bytes hash(32, 0x5A);
  auto a = assertion(p, "example.com", hash);
  auto b = assertion(p, "example.com", hash);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->authenticator_data.size(), 37u);
  EXPECT_EQ(hex(a->authenticator_data), hex(hash_of("example.com")) + "1d00000007");
  EXPECT_EQ(p.sign_count, 7u);
  EXPECT_EQ(a->signature, b->signature);
  // The upper bound of a DER signature on this curve: two integers of at most 33 bytes with 2
  // bytes of header each, inside a sequence with another 2, so 2 + 2 * 35 = 72. Shorter ones are
  // normal, so the size is not tested for equality.
  EXPECT_LE(a->signature.size(), 72u);
  EXPECT_NE(a->signature, assertion(p, "example.com", Bytes(32, 0x5B))->signature);
}

TEST(Passkey, CredentialIdLengthLimit) {
  const auto base = new_passkey();
  auto p = base;
  // 65535 is the largest length the two-byte field can hold, so it is written as FF FF. One byte
  // more cannot be expressed, and registration must refuse it rather than let the length wrap to
  // zero.
  p.credential_id.assign(65535, 0x11);
  auto reg = registration(p);
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->authenticator_data[53], 0xFF);
  EXPECT_EQ(reg->authenticator_data[54], 0xFF);
  // 132 is the size without the id: 55 bytes before it and the 77-byte COSE key after it.
  EXPECT_EQ(reg->authenticator_data.size(), 132u + 65535u);
  // 0x5A and a 4-byte length once the data reaches 65,536 bytes.
  EXPECT_EQ(reg->attestation_object[28], 0x5A);
  p.credential_id.push_back(0x11);
  EXPECT_EQ(registration(p).error(), PasskeyError::CorruptKey);
}

// ---- The strict key decoder ----

// A PKCS#8 document of a key on another curve, made by OpenSSL.
Bytes other_curve_document(const char* curve) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
  EXPECT_NE(pkey, nullptr);
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(pkey);
  // With a null pointer i2d_PKCS8_PRIV_KEY_INFO allocates the buffer itself, so the bytes are
  // copied into out and the buffer goes back through OPENSSL_free.
  unsigned char* der = nullptr;
  const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  EVP_PKEY_free(pkey);
  return out;
}

TEST(Passkey, DecoderRefusesCorruptions) {
  const auto p = new_passkey("example.com");
  const Bytes good(p.private_key.begin(), p.private_key.end());
  const auto other = new_passkey("example.com");
  ASSERT_TRUE(decode_signing_key(good).has_value());
  // The order n of P-256. A private scalar must lie between 1 and n - 1, so zero, n itself and a
  // value above n are tested below.
  const std::string order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
  // Overwrites bytes without changing the size, so the DER lengths around them stay right and the
  // decoder has to notice the named field itself. Offset plus size must stay within the 138 bytes.
  auto with = [&](std::size_t at, nb_base::ByteView bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  auto flip = [&](std::size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  // Offsets in the document: 5 is the outer version, 16 and 26 are the last bytes of the two
  // object identifiers, 33 is the inner version, 36 to 67 the scalar, 73 the point's format byte
  // and 137 the last byte of y. The point from another passkey lies on the curve, so it is refused
  // only if the decoder compares it with the scalar.
  const std::pair<std::string, Bytes> cases[] = {
      {"empty", {}},
      {"truncated by one", Bytes(good.begin(), good.end() - 1)},
      {"truncated to half", Bytes(good.begin(), good.begin() + 69)},
      {"trailing byte", concat({good, Bytes{0}})},
      {"outer version 2", with(5, Bytes{2})},
      {"inner version 0", with(33, Bytes{0})},
      {"inner version 2", with(33, Bytes{2})},
      {"algorithm not id-ecPublicKey", flip(16)},
      {"parameters not prime256v1", flip(26)},
      {"scalar zero", with(36, Bytes(32, 0))},
      {"scalar n", with(36, unhex(order))},
      {"scalar above n", with(36, Bytes(32, 0xFF))},
      {"public key of another scalar", with(73, nb_base::ByteView(other.private_key).subspan(73))},
      {"public key off the curve", flip(137)},
      {"point not uncompressed", with(73, Bytes{0x05})},
      {"secp384r1 key", other_curve_document("secp384r1")},
      {"secp256k1 key", other_curve_document("secp256k1")},
      {"not DER", Bytes(138, 0x30)},
  };
  const Bytes h32(32, 3);
  for (const auto& [name, bytes] : cases) {
    // The same broken bytes go through the decoder directly and then through registration and
    // assertion, so neither of the two may skip the decoding or report another error.
    EXPECT_EQ(decode_signing_key(bytes).error(), PasskeyError::CorruptKey) << name;
    auto broken = p;
    broken.private_key.assign(bytes.begin(), bytes.end());
    EXPECT_EQ(registration(broken).error(), PasskeyError::CorruptKey) << name;
    EXPECT_EQ(assertion(broken, "example.com", h32).error(), PasskeyError::CorruptKey) << name;
    // The key is read only after the cheaper tests.
    EXPECT_EQ(assertion(broken, "other.com", h32).error(), PasskeyError::RpMismatch) << name;
  }
}

// One DER element with a short-form length.
Bytes tlv(std::uint8_t tag, nb_base::ByteView contents) {
  // Below 0x80 a DER length is a single byte equal to the size; larger contents would need a
  // longer header, which this helper does not write.
  EXPECT_LT(contents.size(), 0x80u);
  return concat({Bytes{tag, static_cast<std::uint8_t>(contents.size())}, contents});
}

// A PrivateKeyInfo around an ECPrivateKey with these members.
Bytes document_of(nb_base::ByteView ec_members, nb_base::ByteView attributes = {}) {
  const Bytes algorithm =
      tlv(0x30, concat({unhex("06072a8648ce3d0201"), unhex("06082a8648ce3d030107")}));
  const Bytes inner =
      concat({unhex("020100"), algorithm, tlv(0x04, tlv(0x30, ec_members)), attributes});
  // DER demands the shortest length form. Without a public key the contents take 65 bytes and use
  // one length byte; with the full point they take 135, which needs 0x81 before 0x87. One byte
  // after 0x81 reaches up to 255, enough for the documents built here.
  if (inner.size() < 0x80) return tlv(0x30, inner);
  return concat({Bytes{0x30, 0x81, static_cast<std::uint8_t>(inner.size())}, inner});
}

// Forms that other writers use read as the same key; near misses are refused.
TEST(Passkey, DecoderReadsOtherWritersForms) {
  const auto data = test::load_json("rfc6979_p256_sha256.json");
  const auto key =
      key_of(data["private_key_x"].get<std::string>(), data["public_key_ux"].get<std::string>(),
             data["public_key_uy"].get<std::string>());
  const Bytes d(key.scalar.begin(), key.scalar.end());
  const Bytes point(key.public_point.begin(), key.public_point.end());
  const Bytes x(point.begin() + 1, point.begin() + 33);
  // A compressed point is x behind 0x02 for an even y or 0x03 for an odd one, so the lowest bit of
  // the last byte of y picks the prefix.
  const auto parity = static_cast<std::uint8_t>(point.back() & 1);
  const Bytes version = unhex("020101");
  const Bytes params = tlv(0xA0, unhex("06082a8648ce3d030107"));
  // The first content byte of a BIT STRING counts its unused bits. It must be 0 for a point; the
  // parameter exists so that the refused table can set it to 1.
  auto with_point = [](nb_base::ByteView p, std::uint8_t unused = 0) {
    return tlv(0xA1, tlv(0x03, concat({Bytes{unused}, p})));
  };
  const Bytes compressed = concat({Bytes{static_cast<std::uint8_t>(0x02 + parity)}, x});
  const auto written = passkey_of(key, Bytes{1});
  const Bytes ours(written.private_key.begin(), written.private_key.end());
  // Ties the builder to the real writer: if both give the same bytes for the usual form, the
  // variants below differ only in the part their name mentions.
  ASSERT_EQ(ours, document_of(concat({version, tlv(0x04, d), with_point(point)})));

  // Where the public key is missing or compressed, the decoder still has to return the full
  // 65-byte point, which the loop compares with the known one.
  const std::pair<std::string, Bytes> accepted[] = {
      {"no public key", document_of(concat({version, tlv(0x04, d)}))},
      {"parameters and a compressed point",
       document_of(concat({version, tlv(0x04, d), params, with_point(compressed)}))},
      {"empty attributes", document_of(concat({version, tlv(0x04, d)}), unhex("a000"))},
  };
  for (const auto& [name, document] : accepted) {
    const auto decoded = decode_signing_key(document);
    ASSERT_TRUE(decoded.has_value()) << name;
    EXPECT_EQ(hex(decoded->scalar), hex(key.scalar)) << name;
    EXPECT_EQ(hex(decoded->public_point), hex(key.public_point)) << name;
  }
  // A scalar written without its leading zero octet.
  Bytes small = d;
  // Clearing the top byte makes a different key, so its public point is not in the vector. The
  // 32-byte form of the same scalar serves as the reference, and the 31-byte form must be padded
  // on the left to match it.
  small[0] = 0;
  const auto short_form = decode_signing_key(
      document_of(concat({version, tlv(0x04, Bytes(small.begin() + 1, small.end()))})));
  const auto long_form = decode_signing_key(document_of(concat({version, tlv(0x04, small)})));
  ASSERT_TRUE(short_form.has_value() && long_form.has_value());
  EXPECT_EQ(hex(short_form->scalar), hex(small));
  EXPECT_EQ(hex(short_form->public_point), hex(long_form->public_point));
  // Another writer's P-256 document.
  EXPECT_TRUE(decode_signing_key(other_curve_document("prime256v1")).has_value());

  // Turns the header 30 81 87 into 30 82 00 87: the same length of 135 in one byte more than
  // needed, which DER forbids.
  Bytes long_length = ours;
  long_length[1] = 0x82;
  long_length.insert(long_length.begin() + 2, 0x00);
  // These stay close to accepted forms. The 33-byte scalar has the right value behind a zero byte,
  // and 0x03 - parity swaps 0x02 and 0x03, which names the point with the opposite y and so the
  // key of another scalar.
  const std::pair<std::string, Bytes> refused[] = {
      {"length not in the fewest octets", long_length},
      {"parameters of another curve",
       document_of(concat({version, tlv(0x04, d), tlv(0xA0, unhex("06052b81040022"))}))},
      {"scalar of 33 bytes", document_of(concat({version, tlv(0x04, concat({Bytes{0}, d}))}))},
      {"public key with unused bits",
       document_of(concat({version, tlv(0x04, d), with_point(point, 1)}))},
      {"compressed point of the other parity",
       document_of(
           concat({version, tlv(0x04, d),
                   with_point(concat({Bytes{static_cast<std::uint8_t>(0x03 - parity)}, x}))}))},
      {"member after the public key",
       document_of(concat({version, tlv(0x04, d), with_point(point), unhex("0500")}))},
      {"attributes then more", document_of(concat({version, tlv(0x04, d)}), unhex("a0000500"))},
  };
  for (const auto& [name, document] : refused) {
    EXPECT_EQ(decode_signing_key(document).error(), PasskeyError::CorruptKey) << name;
  }
}

// ---- No copy of the key in freed memory ----

std::string_view text_of(const nb_base::SecretArray<32>& scalar) {
  // The view points into the scalar, so the array must outlive it.
  return {reinterpret_cast<const char*>(scalar.data()), scalar.size()};
}

// Creating, registering and signing in with a passkey leaves the private scalar in no block that
// any route frees (OpenSSL's included), as it was before the wipe.
TEST(Passkey, LeavesNoCopyOfTheKeyInFreedMemory) {
  const std::uint8_t handle[] = {1, 2, 3};
  const Bytes client_data_hash(32, 0x42);
  // A new random key is made in each round, so a pass does not rest on a single key or one pattern
  // of heap reuse.
  for (int round = 0; round < 4; ++round) {
    nb_test::FreedBlockRecorder created;
    auto p = generate("example.com", handle, "alice", 1700000000);
    ASSERT_TRUE(p.has_value());
    // Creation and use are recorded separately, so a failure tells which step left the scalar
    // behind.
    created.stop();
    nb_test::FreedBlockRecorder used;
    ASSERT_TRUE(registration(*p).has_value());
    ASSERT_TRUE(assertion(*p, "example.com", client_data_hash).has_value());
    used.stop();

    // The scalar to search for is decoded after both recorders have stopped, so blocks freed by
    // this decoding are not counted. The passkey is still alive at this point, so its own storage
    // is not among the freed blocks either.
    const auto key = decode_signing_key(p->private_key);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(created.count(text_of(key->scalar)), 0) << "generate";
    EXPECT_EQ(used.count(text_of(key->scalar)), 0) << "registration and assertion";
    EXPECT_EQ(used.count(std::string_view(reinterpret_cast<const char*>(p->private_key.data()),
                                          p->private_key.size())),
              0);
  }
}

// ---- What we write, the OpenSSL command line reads ----

class OpensslCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp before dir_ is set, and TearDown still runs. The empty dir_
    // then tells TearDown that there is nothing to remove.
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
    dir_ =
        std::filesystem::temp_directory_path() /
        ("nb_model_passkey_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Replaces an existing file of that name and returns its path. The path goes into shell commands
  // as it stands, so the name must be a plain word.
  std::string write(const std::string& name, nb_base::ByteView bytes) {
    const auto path = (dir_ / name).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string run(const std::string& command) {
    std::string out;
    // Error output is merged into the returned text, so the assertions can print what openssl
    // complained about.
    FILE* f = popen((command + " 2>&1").c_str(), "r");
    if (!f) return "popen failed";
    char buf[512];
    while (std::fgets(buf, sizeof buf, f))
      out += buf;
    status_ = pclose(f);
    return out;
  }
  std::filesystem::path dir_;
  // Result of the last pclose, 0 on success. It starts at -1 so that it cannot pass for success
  // before a command has run.
  int status_ = -1;
};

TEST_F(OpensslCli, AcceptsKeysAndVerifiesSignatures) {
  for (int i = 0; i < 4; ++i) {
    const auto p = new_passkey("login.example.com");
    const auto key = write("key.der", p.private_key);
    const auto text = run("openssl pkey -inform DER -in " + key + " -noout -text");
    ASSERT_EQ(status_, 0) << text;
    EXPECT_NE(text.find("prime256v1"), std::string::npos) << text;

    auto reg = registration(p);
    ASSERT_TRUE(reg.has_value());
    const auto spki = write("spki.der", reg->public_key_spki);
    // The from_spki command below creates this PEM file, and both verifications read it, so that
    // command has to run before them.
    const auto pem = (dir_ / "pub.pem").string();
    // The SPKI is the public key of the stored document.
    const auto from_private =
        run("openssl pkey -inform DER -in " + key + " -pubout -outform DER | od -An -tx1");
    // The SPKI goes through PEM and back to DER before od prints it, so equal text means that
    // OpenSSL parsed it and wrote the same public key it derives from the private document.
    const auto from_spki =
        run("openssl pkey -pubin -inform DER -in " + spki + " -outform DER -out " + pem +
            " && openssl pkey -pubin -in " + pem + " -outform DER | od -An -tx1");
    ASSERT_EQ(status_, 0) << from_spki;
    EXPECT_EQ(from_private, from_spki);

    const Bytes hash(32, static_cast<std::uint8_t>(i));
    auto a = assertion(p, "login.example.com", hash);
    ASSERT_TRUE(a.has_value());
    // The file holds the unhashed message, authenticator data followed by the client data hash,
    // since dgst -sha256 applies the hash itself.
    const auto msg = write("msg.bin", concat({a->authenticator_data, hash}));
    const auto sig = write("sig.der", a->signature);
    const auto verdict =
        run("openssl dgst -sha256 -verify " + pem + " -signature " + sig + " " + msg);
    EXPECT_EQ(status_, 0) << verdict;
    EXPECT_NE(verdict.find("Verified OK"), std::string::npos) << verdict;
    // A changed message is refused, so the check above means something.
    const auto wrong = write("msg.bin", concat({a->authenticator_data, Bytes(32, 0xEE)}));
    // Key and signature are the same as before and only the last 32 message bytes differ. The
    // changed message replaces msg.bin, so this step has to stay after the successful
    // verification.
    run("openssl dgst -sha256 -verify " + pem + " -signature " + sig + " " + wrong);
    EXPECT_NE(status_, 0);
  }
}

}  // namespace
}  // namespace nb_model
