/*
 * Creates P-256 passkeys and answers WebAuthn-style registration and assertion requests with them.
 * A private scalar, drawn by generate or supplied to from_signing_key, is kept as a PKCS#8
 * document inside the Passkey. Registration and assertion turn that document back into a key
 * through decode_signing_key, which recomputes the public point from the scalar. Both start their
 * authenticator data from the same head, and assertion then signs it together with the client data
 * hash in sign_der. Bad input comes back as a PasskeyError, whereas an OpenSSL failure inside
 * sign_der ends the process.
 */
#include "nb_model/passkey.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"
#include "pkcs8.hpp"
#include "rfc6979.hpp"

namespace nb_model {
namespace {

using nb_base::Bytes;
using nb_base::ByteView;
using nb_base::SecretBytes;

// Turns a free function into a stateless deleter type, so each owner below is released on every
// return path. OPENSSL_free is a macro and cannot be passed as F, which is why the DER buffers
// further down are freed by hand.
template <auto F>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    F(p);
  }
};
using Bn = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;

constexpr std::size_t kScalarSize = 32;
// 10 bytes before x, 32 of x, 3 before y and 32 of y, as cose_key writes them.
constexpr std::size_t kCoseKeySize = 77;
// The order n of P-256, big-endian.
constexpr std::array<std::uint8_t, kScalarSize> kOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
// The DER header for an EC key on this named curve takes 26 bytes and the uncompressed point 65.
// Registration refuses any other length.
constexpr std::size_t kSpkiSize = 91;
// The bits add up as 0x01 + 0x04 + 0x08 + 0x10 + 0x40 = 0x5D. An assertion leaves out 0x40 (AT),
// because no credential data follows its head.
constexpr std::uint8_t kFlagsRegistration = 0x5D;  // UP, UV, BE, BS, AT
constexpr std::uint8_t kFlagsAssertion = 0x1D;     // UP, UV, BE, BS

// Allocation failures inside OpenSSL while signing with a valid key leave nothing sensible to
// return; stop rather than hand out a wrong signature.
void require(bool ok) {
  // An ordinary function rather than assert, so the OpenSSL calls passed as its argument also run
  // in builds that define NDEBUG.
  if (!ok) {
    std::fputs("nimbrale: OpenSSL failed while signing; stopping\n", stderr);
    std::abort();
  }
}

Group p256() {
  return Group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
}

// Loads big-endian bytes into a BIGNUM from the secure allocator and marks it for OpenSSL's
// constant-time code paths. Any failure gives a null pointer, which callers must test before use.
Bn secret_bn(std::span<const std::uint8_t> bytes) {
  Bn bn(BN_secure_new());
  if (bn && !BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), bn.get())) bn.reset();
  if (bn) BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

// d·G in uncompressed form.
bool derive_point(const EC_GROUP* group, const BIGNUM* d, BN_CTX* ctx, PublicPoint& out) {
  Point p(EC_POINT_new(group));
  return p && EC_POINT_mul(group, p.get(), d, nullptr, nullptr, ctx) &&
         EC_POINT_point2oct(group, p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                            ctx) == out.size();
}

// An EVP public key of the point.
Pkey make_public_pkey(const PublicPoint& point) {
  // The builder keeps pointers to the pushed data, so the point must stay alive until
  // OSSL_PARAM_BLD_to_param has copied it. The length 0 given with the group name tells OpenSSL to
  // measure the string itself.
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1,
                                       0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size())) {
    return nullptr;
  }
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return nullptr;
  }
  return Pkey(raw);
}

// 1 <= d <= n - 1, compared as big-endian bytes.
bool scalar_in_range(std::span<const std::uint8_t, kScalarSize> d) {
  const bool zero = std::all_of(d.begin(), d.end(), [](std::uint8_t b) { return b == 0; });
  // Both arrays are 32 bytes, most significant first, so lexicographic order is numeric order. The
  // comparison is strict, so n itself is refused.
  return !zero && std::lexicographical_compare(d.begin(), d.end(), kOrder.begin(), kOrder.end());
}

// A SEC1 point, uncompressed or compressed, that is `ours`.
bool same_point(ByteView stored, const PublicPoint& ours) {
  // Equal sizes compare all 65 bytes, prefix included. The 33-byte form holds x and a prefix of
  // 0x02 for even y or 0x03 for odd y, and the last byte of our y gives that parity. Any other
  // length, including empty, is false before stored[0] is read.
  if (stored.size() == ours.size()) return std::equal(stored.begin(), stored.end(), ours.begin());
  const std::uint8_t y_parity = ours.back() & 1;
  return stored.size() == 33 && stored[0] == 0x02 + y_parity &&
         std::equal(stored.begin() + 1, stored.end(), ours.begin() + 1);
}

void append(Bytes& out, ByteView part) {
  out.insert(out.end(), part.begin(), part.end());
}
void append_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
// Most significant byte first: 0x01020304 is appended as 01 02 03 04.
void append_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// rpIdHash, flags and signCount: the 37 bytes every authenticator data starts with.
Bytes authenticator_data_head(std::string_view rp_id, std::uint8_t flags,
                              std::uint32_t sign_count) {
  Bytes out;
  append(out, nb_base::sha256(nb_base::as_bytes(rp_id)));
  out.push_back(flags);
  append_u32(out, sign_count);
  return out;
}

// The shortest CBOR head of a byte string of length n (major type 2).
void append_cbor_bytes_head(Bytes& out, std::size_t n) {
  // Each branch takes the smallest form that holds n: 16 gives 50, 148 gives 58 94, and 300 gives
  // 59 01 2C.
  if (n < 24) {
    out.push_back(static_cast<std::uint8_t>(0x40 + n));
  } else if (n < 0x100) {
    out.push_back(0x58);
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x10000) {
    out.push_back(0x59);
    append_u16(out, static_cast<std::uint16_t>(n));
  } else {
    out.push_back(0x5A);
    append_u32(out, static_cast<std::uint32_t>(n));
  }
}

// Upper case is refused, not folded, so assertion can compare ids byte for byte.
bool is_rp_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

std::string_view message(PasskeyError error) noexcept {
  switch (error) {
    case PasskeyError::InvalidRpId:
      return "invalid relying party id";
    case PasskeyError::InvalidUserHandle:
      return "user handle must be 1 to 64 bytes";
    case PasskeyError::InvalidClientDataHash:
      return "client data hash must be 32 bytes";
    case PasskeyError::RpMismatch:
      return "relying party mismatch";
    case PasskeyError::CorruptKey:
      return "stored passkey key is corrupt";
  }
  // Reached only for a value outside the enumerators above. With no default label, compilers can
  // warn when a new enumerator is not handled.
  return "passkey error";
}

std::expected<void, PasskeyError> validate_rp_id(std::string_view rp_id) {
  // The empty test comes first because front() and back() are undefined on an empty view.
  // "login.example.com" and "localhost" pass, while "a..b", ".com" and "example.com:443" fail.
  const bool ok = !rp_id.empty() && rp_id.size() <= 253 && rp_id.front() != '-' &&
                  rp_id.front() != '.' && rp_id.back() != '-' && rp_id.back() != '.' &&
                  rp_id.find("..") == std::string_view::npos &&
                  std::all_of(rp_id.begin(), rp_id.end(), is_rp_char);
  if (!ok) return std::unexpected(PasskeyError::InvalidRpId);
  return {};
}

std::expected<Passkey, PasskeyError> generate(std::string_view rp_id, ByteView user_handle,
                                              std::string_view user_name, std::int64_t created_at) {
  if (auto r = validate_rp_id(rp_id); !r) return std::unexpected(r.error());
  if (user_handle.empty() || user_handle.size() > 64) {
    return std::unexpected(PasskeyError::InvalidUserHandle);
  }
  SecretBytes credential_id(16);
  nb_base::random_bytes(credential_id);

  Group group = p256();
  BnCtx ctx(BN_CTX_secure_new());
  // Here an OpenSSL failure is returned as CorruptKey instead of aborting, and the same holds for
  // deriving the point below.
  if (!group || !ctx) return std::unexpected(PasskeyError::CorruptKey);

  // Rejection sampling keeps the scalar uniform in 1..n-1.
  SigningKey key;
  // n lies about 2^224 below 2^256, so a draw is rejected roughly once in 2^32 times. Reducing
  // modulo n instead would make the smallest scalars slightly more likely.
  do {
    nb_base::random_bytes(key.scalar.span());
  } while (!scalar_in_range(key.scalar.span()));
  Bn d = secret_bn(key.scalar.span());
  if (!d || !derive_point(group.get(), d.get(), ctx.get(), key.public_point)) {
    return std::unexpected(PasskeyError::CorruptKey);
  }
  return from_signing_key(key, std::move(credential_id), rp_id, user_handle, user_name, created_at);
}

// Expects scalar and public_point to belong together and does not check it. A mismatched pair
// would be encoded as given and then refused by decode_signing_key when it is read back.
std::expected<Passkey, PasskeyError> from_signing_key(const SigningKey& key,
                                                      SecretBytes credential_id,
                                                      std::string_view rp_id, ByteView user_handle,
                                                      std::string_view user_name,
                                                      std::int64_t created_at) {
  SecretBytes document = pkcs8::encode(key.scalar.span(), key.public_point);

  Passkey passkey;
  passkey.credential_id = std::move(credential_id);
  passkey.rp_id = nb_base::SecretString(rp_id);
  passkey.user_handle.assign(user_handle.begin(), user_handle.end());
  passkey.user_name = nb_base::SecretString(user_name);
  passkey.private_key = std::move(document);
  passkey.sign_count = 0;
  passkey.created_at = created_at;
  return passkey;
}

std::expected<SigningKey, PasskeyError> decode_signing_key(ByteView private_key) {
  const auto corrupt = std::unexpected(PasskeyError::CorruptKey);
  if (private_key.empty() || private_key.size() > 4096) return corrupt;
  const auto stored = pkcs8::decode(private_key);
  // pkcs8::decode checks the structure but not the scalar's value, so zero and values from n
  // upwards are stopped here, before any curve arithmetic.
  if (!stored || !scalar_in_range(stored->scalar.span())) return corrupt;

  SigningKey key;
  key.scalar = stored->scalar;
  Group group = p256();
  BnCtx ctx(BN_CTX_secure_new());
  Bn d = secret_bn(key.scalar.span());
  // The point is computed even when the document carries one. The result is what callers get, and
  // the stored point serves only for the comparison below.
  if (!group || !ctx || !d || !derive_point(group.get(), d.get(), ctx.get(), key.public_point)) {
    return corrupt;
  }
  // The document may carry any point; it must be ours.
  if (stored->point && !same_point(*stored->point, key.public_point)) return corrupt;
  return key;
}

Bytes cose_key(const PublicPoint& point) {
  Bytes out{0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20};
  out.reserve(kCoseKeySize);
  // point[0] is the format prefix, so x is bytes 1 to 32 and y is bytes 33 to 64. The 0x58, 0x20
  // before each is the head append_cbor_bytes_head would write for 32 bytes.
  out.insert(out.end(), point.begin() + 1, point.begin() + 33);
  out.insert(out.end(), {0x22, 0x58, 0x20});
  out.insert(out.end(), point.begin() + 33, point.end());
  return out;
}

std::expected<RegistrationData, PasskeyError> registration(const Passkey& passkey) {
  if (auto r = validate_rp_id(passkey.rp_id.view()); !r) return std::unexpected(r.error());
  auto key = decode_signing_key(passkey.private_key);
  if (!key) return std::unexpected(key.error());
  // The id's length goes into a 16-bit field below, and a longer id would be truncated by the
  // cast.
  if (passkey.credential_id.size() > 0xFFFF) return std::unexpected(PasskeyError::CorruptKey);

  RegistrationData out;
  out.credential_id.assign(passkey.credential_id.begin(), passkey.credential_id.end());
  out.cose_public_key = cose_key(key->public_point);

  out.authenticator_data =
      authenticator_data_head(passkey.rp_id.view(), kFlagsRegistration, passkey.sign_count);
  // The AT flag announces this block, and its parts must keep this order: the two-byte length
  // tells a parser where the id ends and the public key begins.
  append(out.authenticator_data, kAaguid);
  append_u16(out.authenticator_data, static_cast<std::uint16_t>(passkey.credential_id.size()));
  append(out.authenticator_data, passkey.credential_id);
  append(out.authenticator_data, out.cose_public_key);

  Pkey pub = make_public_pkey(key->public_point);
  unsigned char* spki = nullptr;
  // With spki null, i2d_PUBKEY allocates the buffer, which then has to go back through
  // OPENSSL_free. A missing key becomes -1 and takes the error branch, where freeing null does
  // nothing.
  const int spki_len = pub ? i2d_PUBKEY(pub.get(), &spki) : -1;
  if (spki_len != static_cast<int>(kSpkiSize)) {
    OPENSSL_free(spki);
    return std::unexpected(PasskeyError::CorruptKey);
  }
  out.public_key_spki.assign(spki, spki + spki_len);
  OPENSSL_free(spki);

  // "none" attestation: {"fmt": "none", "attStmt": {}, "authData": bytes}.
  out.attestation_object = {0xA3, 0x63, 'f', 'm', 't', 0x64, 'n', 'o', 'n',  'e',
                            0x67, 'a',  't', 't', 'S', 't',  'm', 't', 0xA0, 0x68,
                            'a',  'u',  't', 'h', 'D', 'a',  't', 'a'};
  // The literal above ends with the key "authData", so this head and the bytes after it supply its
  // value and complete the map.
  append_cbor_bytes_head(out.attestation_object, out.authenticator_data.size());
  append(out.attestation_object, out.authenticator_data);
  return out;
}

std::expected<AssertionData, PasskeyError> assertion(const Passkey& passkey, std::string_view rp_id,
                                                     ByteView client_data_hash) {
  if (auto r = validate_rp_id(rp_id); !r) return std::unexpected(r.error());
  if (client_data_hash.size() != 32) return std::unexpected(PasskeyError::InvalidClientDataHash);
  // An exact match is required: a passkey for "example.com" does not answer for
  // "login.example.com".
  if (rp_id != passkey.rp_id.view()) return std::unexpected(PasskeyError::RpMismatch);

  AssertionData out;
  out.authenticator_data = authenticator_data_head(rp_id, kFlagsAssertion, passkey.sign_count);
  // A copy, so the returned authenticator data stays at 37 bytes while the signed message grows to
  // 69 with the hash. It is passed on unhashed because sign_der applies SHA-256 itself.
  Bytes message = out.authenticator_data;
  append(message, client_data_hash);
  // Decoded only once every cheaper test passed.
  auto key = decode_signing_key(passkey.private_key);
  if (!key) return std::unexpected(key.error());
  out.signature = sign_der(*key, message);
  return out;
}

// ECDSA signature generation (FIPS 186-4 section 6.4) with the nonce of RFC 6979.
Bytes sign_der(const SigningKey& key, ByteView message) {
  Group group = p256();
  BnCtx ctx(BN_CTX_secure_new());
  require(group && ctx);
  // n is owned by the group, so it must not be freed. The nonce generator below keeps this pointer
  // too, so the group has to outlive it.
  const BIGNUM* n = EC_GROUP_get0_order(group.get());
  // Used twice: as e in the signature equation and as input to the nonce. It may exceed n, which
  // is fine because the modular addition below reduces the sum.
  const auto h = nb_base::sha256(message);
  // The hash is as long as n, so e is the whole hash.
  Bn e(BN_bin2bn(h.data(), static_cast<int>(h.size()), nullptr));
  Bn d = secret_bn(key.scalar.span());
  Bn k(BN_secure_new()), k_inv(BN_secure_new()), n_minus_2(BN_new());
  Bn r(BN_new()), s(BN_secure_new()), x1(BN_new());
  Point big_r(EC_POINT_new(group.get()));
  require(e && d && k && k_inv && n_minus_2 && r && s && x1 && big_r);
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  // n is prime, so k^(n-2) is the inverse of k modulo n. With 7 in place of n and k = 3, 3^5 = 243
  // leaves 5, and 3 * 5 = 15 leaves 1.
  require(BN_copy(n_minus_2.get(), n) && BN_sub_word(n_minus_2.get(), 2));

  rfc6979::NonceGenerator nonces(n, d.get(), h);
  for (;;) {
    // Each pass must use a fresh nonce, and a repeated call moves the generator on. The sequence
    // depends only on key and message, so signing the same message again gives the same bytes.
    require(nonces.next(k.get()));
    // (x1, y1) = k·G; r = x1 mod n.
    require(
        EC_POINT_mul(group.get(), big_r.get(), k.get(), nullptr, nullptr, ctx.get()) &&
        EC_POINT_get_affine_coordinates(group.get(), big_r.get(), x1.get(), nullptr, ctx.get()) &&
        BN_nnmod(r.get(), x1.get(), n, ctx.get()));
    if (BN_is_zero(r.get())) continue;
    // s = k^-1 (e + d·r) mod n, the inverse by Fermat in constant time.
    require(
        BN_mod_exp_mont_consttime(k_inv.get(), k.get(), n_minus_2.get(), n, ctx.get(), nullptr) &&
        BN_mod_mul(s.get(), d.get(), r.get(), n, ctx.get()) &&
        BN_mod_add(s.get(), s.get(), e.get(), n, ctx.get()) &&
        BN_mod_mul(s.get(), s.get(), k_inv.get(), n, ctx.get()));
    // A signature with r or s equal to zero is not valid, so both cases go round again. For small
    // numbers n = 7, k^-1 = 5, e = 4, d = 2 and r = 6, s is 5 * (4 + 12) mod 7 = 3 and the loop
    // ends.
    if (!BN_is_zero(s.get())) break;
  }

  Sig sig(ECDSA_SIG_new());
  require(sig != nullptr);
  // On success the signature object owns r and s and frees them, hence release() rather than
  // get().
  require(ECDSA_SIG_set0(sig.get(), r.release(), s.release()) == 1);
  unsigned char* der = nullptr;
  // The length varies, because DER drops leading zero bytes and adds one when the top bit is set.
  // The maximum is 2 + 2 * (2 + 33) = 72 bytes.
  const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
  require(der_len > 0);
  Bytes out(der, der + der_len);
  OPENSSL_free(der);
  return out;
}

}  // namespace nb_model
