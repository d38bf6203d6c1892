// RFC 9180, Hybrid Public Key Encryption, for the suite
// DHKEM(X25519, HKDF-SHA256) / HKDF-SHA256 / ChaCha20Poly1305, modes base and auth_psk.
// Names and order follow the RFC; each function cites its section.
#include "hpke.hpp"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"

namespace nb_crypto::hpke {
namespace {

using nb_base::SecretBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kKemId = 0x0020;   // DHKEM(X25519, HKDF-SHA256)
constexpr std::uint16_t kKdfId = 0x0001;   // HKDF-SHA256
constexpr std::uint16_t kAeadId = 0x0003;  // ChaCha20Poly1305
constexpr std::size_t kNsecret = 32;

template <class Buf>
void append(Buf& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
template <class Buf>
void append(Buf& out, std::string_view text) {
  append(out, nb_base::as_bytes(text));
}
// I2OSP(n, w) for w <= 8, section 3.
template <class Buf>
void append_i2osp(Buf& out, std::uint64_t n, std::size_t w) {
  // Counts down from w - 1 to 0, so the most significant byte goes first: n = 32 with w = 2 gives
  // 0x00, 0x20. The test runs before the decrement, which keeps the unsigned i from wrapping
  // inside the body.
  for (std::size_t i = w; i-- > 0;)
    out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// Section 4: the suite_id of the KEM, "KEM" || I2OSP(kem_id, 2), and of the whole HPKE suite
// (section 5.1), "HPKE" || I2OSP(kem_id, 2) || I2OSP(kdf_id, 2) || I2OSP(aead_id, 2).
constexpr std::array<std::uint8_t, 5> kKemSuiteId = {'K', 'E', 'M', kKemId >> 8, kKemId & 0xFF};
constexpr std::array<std::uint8_t, 10> kHpkeSuiteId = {
    'H', 'P', 'K', 'E', kKemId >> 8, kKemId & 0xFF, kKdfId >> 8, kKdfId & 0xFF, kAeadId >> 8,
    kAeadId & 0xFF};

// Section 4: LabeledExtract and LabeledExpand.
SecretBytes labeled_extract(ByteView suite_id, ByteView salt, std::string_view label,
                            ByteView ikm) {
  SecretBytes labeled_ikm;
  // The 7 is the length of "HPKE-v1". With the exact size reserved, no append reallocates while
  // secret bytes are in the buffer.
  labeled_ikm.reserve(7 + suite_id.size() + label.size() + ikm.size());
  append(labeled_ikm, "HPKE-v1");
  append(labeled_ikm, suite_id);
  append(labeled_ikm, label);
  append(labeled_ikm, ikm);
  return nb_base::hkdf_extract(nb_base::HashAlg::sha256, salt, labeled_ikm);
}

// L goes into the info as two bytes ahead of everything else, so the 12 byte and 32 byte requests
// made here would differ even under one label. HKDF-SHA256 yields at most 255 * 32 = 8160 bytes,
// which bounds L well below the two-byte limit.
SecretBytes labeled_expand(ByteView suite_id, ByteView prk, std::string_view label, ByteView info,
                           std::size_t L) {
  Bytes labeled_info;
  labeled_info.reserve(2 + 7 + suite_id.size() + label.size() + info.size());
  append_i2osp(labeled_info, L, 2);
  append(labeled_info, "HPKE-v1");
  append(labeled_info, suite_id);
  append(labeled_info, label);
  append(labeled_info, info);
  return nb_base::hkdf_expand(nb_base::HashAlg::sha256, prk, labeled_info, L);
}

// Section 4.1: DH(skX, pkY). An all-zero result is refused (section 7.1.4).
std::expected<SecretBytes, CryptoError> dh(std::span<const std::uint8_t, kNsk> sk, ByteView pk,
                                           CryptoError failure) {
  // crypto_scalarmult takes no length and reads 32 bytes, so a shorter key must be stopped before
  // the call.
  if (pk.size() != kNpk) return std::unexpected(failure);
  SecretBytes out(crypto_scalarmult_BYTES);
  // A public key of low order gives zero whatever the private key is, which would leave a shared
  // secret anyone can compute. The caller's failure code tells sender from receiver.
  if (crypto_scalarmult(out.data(), sk.data(), pk.data()) != 0 ||
      sodium_is_zero(out.data(), out.size()))
    return std::unexpected(failure);
  return out;
}

// Section 4.1: ExtractAndExpand(dh, kem_context).
SecretBytes extract_and_expand(ByteView dh_value, ByteView kem_context) {
  const auto& suite_id = kKemSuiteId;
  SecretBytes eae_prk = labeled_extract(suite_id, {}, "eae_prk", dh_value);
  return labeled_expand(suite_id, eae_prk, "shared_secret", kem_context, kNsecret);
}

// GenerateKeyPair() as DeriveKeyPair(random(Nsk)), or from the given ikm (test vectors).
KeyPair ephemeral_key_pair(EphemeralIkm ikmE) {
  // A given ikm fixes the ephemeral key, and with the same other inputs also the AEAD key and
  // nonce, so a repeat must not seal two different messages.
  if (ikmE) return derive_key_pair(*ikmE);
  nb_base::SecretArray<kNsk> ikm;
  nb_base::random_bytes(ikm.span());
  return derive_key_pair(ikm.span());
}

struct Encapsulation {
  SecretBytes shared_secret;
  std::array<std::uint8_t, kNenc> enc;
};

// Section 4.1: Encap(pkR).
std::expected<Encapsulation, CryptoError> encap(ByteView pkR, EphemeralIkm ikmE) {
  const KeyPair e = ephemeral_key_pair(ikmE);
  auto dh_value = dh(e.sk.span(), pkR, CryptoError::Encrypt);
  if (!dh_value) return std::unexpected(dh_value.error());
  // enc then pkR, 64 bytes. decap has to build the same bytes in the same order; otherwise the two
  // secrets differ and only the tag check in open shows it.
  Bytes kem_context(e.pk.begin(), e.pk.end());
  append(kem_context, pkR);
  return Encapsulation{extract_and_expand(*dh_value, kem_context), e.pk};
}

// Section 4.1: Decap(enc, skR).
std::expected<SecretBytes, CryptoError> decap(ByteView enc, const KeyPair& skR) {
  if (enc.size() != kNenc) return std::unexpected(CryptoError::Decrypt);
  auto dh_value = dh(skR.sk.span(), enc, CryptoError::Decrypt);
  if (!dh_value) return std::unexpected(dh_value.error());
  Bytes kem_context(enc.begin(), enc.end());
  // The receiver's public key is taken from the pair and not recomputed, so a pk that does not
  // belong to sk makes the secret differ from the sender's.
  append(kem_context, skR.pk);
  return extract_and_expand(*dh_value, kem_context);
}

// Section 4.1: AuthEncap(pkR, skS).
std::expected<Encapsulation, CryptoError> auth_encap(ByteView pkR, const KeyPair& skS,
                                                     EphemeralIkm ikmE) {
  const KeyPair e = ephemeral_key_pair(ikmE);
  auto dh_e = dh(e.sk.span(), pkR, CryptoError::Encrypt);
  if (!dh_e) return std::unexpected(dh_e.error());
  auto dh_s = dh(skS.sk.span(), pkR, CryptoError::Encrypt);
  if (!dh_s) return std::unexpected(dh_s.error());
  // The ephemeral DH comes first and the static one second, 64 bytes in all. The second needs skS,
  // which is what ties the message to the sender.
  SecretBytes dh_value = std::move(*dh_e);
  append(dh_value, *dh_s);
  // enc, pkR, pkS: 96 bytes, in the order auth_decap repeats.
  Bytes kem_context(e.pk.begin(), e.pk.end());
  append(kem_context, pkR);
  append(kem_context, skS.pk);
  return Encapsulation{extract_and_expand(dh_value, kem_context), e.pk};
}

// Section 4.1: AuthDecap(enc, skR, pkS).
std::expected<SecretBytes, CryptoError> auth_decap(ByteView enc, const KeyPair& skR, ByteView pkS) {
  if (enc.size() != kNenc || pkS.size() != kNpk) return std::unexpected(CryptoError::Decrypt);
  auto dh_e = dh(skR.sk.span(), enc, CryptoError::Decrypt);
  if (!dh_e) return std::unexpected(dh_e.error());
  // Equals the sender's dh(skS, pkR), because X25519 gives one result from either private key with
  // the other public key.
  auto dh_s = dh(skR.sk.span(), pkS, CryptoError::Decrypt);
  if (!dh_s) return std::unexpected(dh_s.error());
  SecretBytes dh_value = std::move(*dh_e);
  append(dh_value, *dh_s);
  Bytes kem_context(enc.begin(), enc.end());
  append(kem_context, skR.pk);
  append(kem_context, pkS);
  return extract_and_expand(dh_value, kem_context);
}

// Section 5.1: VerifyPSKInputs(mode, psk, psk_id).
bool verify_psk_inputs(Mode mode, ByteView psk, ByteView psk_id) {
  const bool got_psk = !psk.empty();
  const bool got_psk_id = !psk_id.empty();
  if (got_psk != got_psk_id) return false;  // inconsistent PSK inputs
  if (got_psk && (mode == Mode::base || mode == Mode::auth)) return false;
  if (!got_psk && (mode == Mode::psk || mode == Mode::auth_psk)) return false;
  return true;
}

// Section 5.1: KeySchedule(mode, shared_secret, info, psk, psk_id). The exporter secret is not
// derived: nothing here exports.
std::expected<Context, CryptoError> key_schedule(Mode mode, ByteView shared_secret, ByteView info,
                                                 ByteView psk, ByteView psk_id,
                                                 CryptoError failure) {
  // An empty PSK in auth_psk mode thus ends as Encrypt for a sender and Decrypt for a receiver,
  // not as an error of its own.
  if (!verify_psk_inputs(mode, psk, psk_id)) return std::unexpected(failure);
  const auto& suite_id = kHpkeSuiteId;

  const SecretBytes psk_id_hash = labeled_extract(suite_id, {}, "psk_id_hash", psk_id);
  const SecretBytes info_hash = labeled_extract(suite_id, {}, "info_hash", info);
  // The braces make a vector of one element, the mode byte; parentheses would make that many zero
  // bytes. With the two 32 byte hashes the context is 65 bytes long, and the mode in it keeps the
  // keys of different modes apart.
  Bytes key_schedule_context{static_cast<std::uint8_t>(mode)};
  append(key_schedule_context, psk_id_hash);
  append(key_schedule_context, info_hash);

  // The shared secret is the salt and the PSK the keying material. In base mode the PSK is empty
  // and the step still runs, so both modes share one path.
  const SecretBytes secret = labeled_extract(suite_id, shared_secret, "secret", psk);
  const SecretBytes key = labeled_expand(suite_id, secret, "key", key_schedule_context, kNk);
  const SecretBytes base_nonce =
      labeled_expand(suite_id, secret, "base_nonce", key_schedule_context, kNn);

  std::array<std::uint8_t, kNn> nonce{};
  std::copy(base_nonce.begin(), base_nonce.end(), nonce.begin());
  return Context(nb_base::SecretArray<kNk>(std::span<const std::uint8_t, kNk>(key.data(), kNk)),
                 nonce);
}

}  // namespace

// Section 7.1.3: DeriveKeyPair(ikm) for X25519.
KeyPair derive_key_pair(ByteView ikm) {
  const auto& suite_id = kKemSuiteId;
  const SecretBytes dkp_prk = labeled_extract(suite_id, {}, "dkp_prk", ikm);
  const SecretBytes sk = labeled_expand(suite_id, dkp_prk, "sk", {}, kNsk);
  KeyPair pair;
  std::copy(sk.begin(), sk.end(), pair.sk.begin());
  pair.pk = public_key(pair.sk.span());
  return pair;
}

// Any 32 bytes work as sk, since libsodium clamps a copy of the scalar before the multiplication.
std::array<std::uint8_t, kNpk> public_key(std::span<const std::uint8_t, kNsk> sk) {
  std::array<std::uint8_t, kNpk> pk{};
  crypto_scalarmult_base(pk.data(), sk.data());
  return pk;
}

// Section 5.2: ComputeNonce(seq).
std::array<std::uint8_t, kNn> Context::compute_nonce() const {
  std::array<std::uint8_t, kNn> nonce = base_nonce_;
  // The counter is XORed big-endian into the last 8 of the 12 bytes. For seq_ = 0x0102, nonce[11]
  // takes 0x02 and nonce[10] takes 0x01; nonce[0] to nonce[3] never change.
  for (std::size_t i = 0; i < 8; ++i)
    nonce[kNn - 1 - i] ^= static_cast<std::uint8_t>(seq_ >> (8 * i));
  return nonce;
}

// Section 5.2: IncrementSeq(). The limit 2^96 - 1 is out of reach of a 64-bit counter, which
// refuses to wrap instead.
bool Context::increment_seq() {
  // Wrapping to 0 would repeat the nonces under the same key. The counter stays at its maximum, so
  // each later call fails as well.
  if (seq_ == std::numeric_limits<std::uint64_t>::max()) return false;
  ++seq_;
  return true;
}

// Section 5.2: ContextS.Seal(aad, pt).
std::expected<Bytes, CryptoError> Context::seal(ByteView aad, ByteView pt) {
  // libsodium aborts the process on a longer message, so the size is turned into an error first.
  if (pt.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX)
    return std::unexpected(CryptoError::Encrypt);
  const auto nonce = compute_nonce();
  // The tag follows the ciphertext in the same buffer: an empty pt still gives 16 bytes.
  Bytes ct(pt.size() + kNt);
  unsigned long long ct_len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(ct.data(), &ct_len, pt.data(), pt.size(), aad.data(),
                                            aad.size(), nullptr, nonce.data(), key_.data());
  // At the last counter value the finished ciphertext is dropped and never returned, so its nonce
  // is not used for any output.
  if (!increment_seq()) return std::unexpected(CryptoError::Encrypt);
  return ct;
}

// Section 5.2: ContextR.Open(aad, ct).
std::expected<SecretBytes, CryptoError> Context::open(ByteView aad, ByteView ct) {
  // Without this test the size of pt below would wrap to a huge number. Exactly 16 bytes can be
  // valid and then holds an empty plaintext.
  if (ct.size() < kNt) return std::unexpected(CryptoError::Decrypt);
  const auto nonce = compute_nonce();
  SecretBytes pt(ct.size() - kNt);
  unsigned long long pt_len = 0;
  // A failed tag returns before the counter moves, so the same position can be tried again.
  // Messages must be opened in the order they were sealed.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(pt.data(), &pt_len, nullptr, ct.data(), ct.size(),
                                                aad.data(), aad.size(), nonce.data(),
                                                key_.data()) != 0)
    return std::unexpected(CryptoError::Decrypt);
  if (!increment_seq()) return std::unexpected(CryptoError::Decrypt);
  return pt;
}

// Section 5.1.1: SetupBaseS and SetupBaseR.
std::expected<SenderSetup, CryptoError> setup_base_s(ByteView pkR, ByteView info,
                                                     EphemeralIkm ikmE) {
  auto encapsulated = encap(pkR, ikmE);
  if (!encapsulated) return std::unexpected(encapsulated.error());
  auto ctx =
      key_schedule(Mode::base, encapsulated->shared_secret, info, {}, {}, CryptoError::Encrypt);
  if (!ctx) return std::unexpected(ctx.error());
  return SenderSetup{encapsulated->enc, std::move(*ctx)};
}

// A wrong private key or info is not noticed here: it gives a context with other keys, and open
// then fails on the tag.
std::expected<Context, CryptoError> setup_base_r(ByteView enc, const KeyPair& skR, ByteView info) {
  auto shared_secret = decap(enc, skR);
  if (!shared_secret) return std::unexpected(shared_secret.error());
  return key_schedule(Mode::base, *shared_secret, info, {}, {}, CryptoError::Decrypt);
}

// Section 5.1.4: SetupAuthPSKS and SetupAuthPSKR.
std::expected<SenderSetup, CryptoError> setup_auth_psk_s(ByteView pkR, ByteView info, ByteView psk,
                                                         ByteView psk_id, const KeyPair& skS,
                                                         EphemeralIkm ikmE) {
  auto encapsulated = auth_encap(pkR, skS, ikmE);
  if (!encapsulated) return std::unexpected(encapsulated.error());
  auto ctx = key_schedule(Mode::auth_psk, encapsulated->shared_secret, info, psk, psk_id,
                          CryptoError::Encrypt);
  if (!ctx) return std::unexpected(ctx.error());
  return SenderSetup{encapsulated->enc, std::move(*ctx)};
}

// pkS is the sender the receiver expects. A message from another sender still gives a context here
// and fails in open.
std::expected<Context, CryptoError> setup_auth_psk_r(ByteView enc, const KeyPair& skR,
                                                     ByteView info, ByteView psk, ByteView psk_id,
                                                     ByteView pkS) {
  auto shared_secret = auth_decap(enc, skR, pkS);
  if (!shared_secret) return std::unexpected(shared_secret.error());
  return key_schedule(Mode::auth_psk, *shared_secret, info, psk, psk_id, CryptoError::Decrypt);
}

// Section 6.1: single-shot Seal<MODE> and Open<MODE>.
std::expected<Sealed, CryptoError> seal_base(ByteView pkR, ByteView info, ByteView aad, ByteView pt,
                                             EphemeralIkm ikmE) {
  // Each call sets up its own context and seals one message with it, at counter 0.
  auto setup = setup_base_s(pkR, info, ikmE);
  if (!setup) return std::unexpected(setup.error());
  auto ct = setup->ctx.seal(aad, pt);
  if (!ct) return std::unexpected(ct.error());
  return Sealed{setup->enc, std::move(*ct)};
}

// enc, info and aad must be the bytes the sender used; a difference in any of them fails as
// Decrypt.
std::expected<SecretBytes, CryptoError> open_base(ByteView enc, const KeyPair& skR, ByteView info,
                                                  ByteView aad, ByteView ct) {
  auto ctx = setup_base_r(enc, skR, info);
  if (!ctx) return std::unexpected(ctx.error());
  return ctx->open(aad, ct);
}

// The PSK and skS both enter the key, so the receiver can open the result only with the same PSK
// and the matching pkS.
std::expected<Sealed, CryptoError> seal_auth_psk(ByteView pkR, ByteView info, ByteView aad,
                                                 ByteView pt, ByteView psk, ByteView psk_id,
                                                 const KeyPair& skS, EphemeralIkm ikmE) {
  auto setup = setup_auth_psk_s(pkR, info, psk, psk_id, skS, ikmE);
  if (!setup) return std::unexpected(setup.error());
  auto ct = setup->ctx.seal(aad, pt);
  if (!ct) return std::unexpected(ct.error());
  return Sealed{setup->enc, std::move(*ct)};
}

std::expected<SecretBytes, CryptoError> open_auth_psk(ByteView enc, const KeyPair& skR,
                                                      ByteView info, ByteView aad, ByteView ct,
                                                      ByteView psk, ByteView psk_id, ByteView pkS) {
  auto ctx = setup_auth_psk_r(enc, skR, info, psk, psk_id, pkS);
  if (!ctx) return std::unexpected(ctx.error());
  return ctx->open(aad, ct);
}

}  // namespace nb_crypto::hpke
