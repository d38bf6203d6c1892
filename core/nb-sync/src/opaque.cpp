// RFC 9807, OPAQUE-3DH with ristretto255-SHA512, KSF Identity. Section numbers are the RFC's.
#include "nb_sync/opaque.hpp"

#include <sodium.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"

namespace nb_sync::opaque {
namespace {

using nb_base::HashAlg;
using nb_base::SecretBytes;

// Implements both ends of OPAQUE: a client registers with RegistrationStart and
// create_registration_response, then logs in through login_start, generate_ke2 and the two finish
// methods. Each finish consumes its state object. The client turns the password and the server's
// evaluated element into a randomized password, from which the masking key, the envelope keys and
// its long-term key pair are derived again at each login. Client and server then build the same
// transcript and the same three Diffie-Hellman results, so byte layouts and orderings on one side
// must match the other exactly.
constexpr std::size_t kNh = 64;   // hash, MAC and derived-key size
constexpr std::size_t kNpk = 32;  // public key
constexpr std::size_t kNm = 64;   // MAC
constexpr std::size_t kNx = 64;   // KDF output
constexpr std::size_t kNok = 32;  // OPRF key seed
constexpr std::size_t kNn = kNonceSize;
// A nonce followed by its MAC: 32 + 64 = 96 bytes. The private key is not in it, because it is
// derived again from the nonce.
constexpr std::size_t kEnvelopeSize = kNn + kNm;
// Evaluated element, masking nonce, masked public key and masked envelope: 32 + 32 + 32 + 96 = 192
// bytes.
constexpr std::size_t kCredentialResponseSize = oprf::kElementSize + kNn + kNpk + kEnvelopeSize;

// --- failures ---

SyncError auth_error(std::string_view description) {
  return SyncError(SyncError::Auth{"OPAQUE: " + std::string(description)});
}
// Carries no detail, so a failed unmasking, envelope check or MAC check cannot be told apart by
// the error.
SyncError bad_credentials() {
  return SyncError(SyncError::BadCredentials{});
}
SyncError oprf_error(oprf::Error error) {
  return auth_error(oprf::describe(error));
}
SyncError size_error(std::string_view what, std::size_t required, std::size_t actual) {
  return auth_error(std::string(what) + ": expected " + std::to_string(required) + " bytes, got " +
                    std::to_string(actual));
}
SyncError reflected_error() {
  return auth_error("reflected value: the evaluated element equals the blinded element");
}

// --- byte helpers ---

std::span<const std::uint8_t> text(std::string_view s) {
  return nb_base::as_bytes(s);
}

void put(SecretBytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
// Big-endian: 300 is written as 1, 44. The value must fit in 16 bits, since higher bits are
// dropped.
void put_u16(SecretBytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
SecretBytes cat(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  SecretBytes out(a.begin(), a.end());
  put(out, b);
  return out;
}
// The source must hold at least N bytes; bytes past N are ignored.
template <std::size_t N>
void copy_to(std::span<const std::uint8_t> from, nb_base::SecretArray<N>& to) {
  std::copy_n(from.begin(), N, to.begin());
}
// --- section 2 / 4: the suite's Hash, MAC, KDF ---

std::array<std::uint8_t, kNh> hash(std::span<const std::uint8_t> data) {
  return nb_base::sha512(data);
}
SecretBytes mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> msg) {
  return nb_base::hmac(HashAlg::sha512, key, msg);
}
SecretBytes extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  return nb_base::hkdf_extract(HashAlg::sha512, salt, ikm);
}
SecretBytes expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info,
                   std::size_t length) {
  return nb_base::hkdf_expand(HashAlg::sha512, prk, info, length);
}

// Section 6.4.1: DeriveDiffieHellmanKeyPair through the OPRF's DeriveKeyPair.
std::expected<oprf::KeyPair, SyncError> derive_dh_key_pair(std::span<const std::uint8_t> seed) {
  // This label differs from the one in oprf_key, so the same seed would give unrelated keys for
  // the two uses.
  auto pair = oprf::derive_key_pair(seed, text("OPAQUE-DeriveDiffieHellmanKeyPair"));
  if (!pair) return std::unexpected(oprf_error(pair.error()));
  return std::move(*pair);
}

// Section 4: the randomized password, with the identity key-stretching function.
SecretBytes randomized_password(const oprf::Output& oprf_output) {
  // The first half is the OPRF output itself and the second is its stretched form. They are equal
  // here only because the stretching function is the identity; another function would change the
  // second half alone.
  auto stretched = cat(oprf_output.span(), oprf_output.span());
  return extract({}, stretched);
}

// Section 4: CreateCleartextCredentials.
SecretBytes cleartext_credentials(const oprf::Element& server_public_key,
                                  const oprf::Element& client_public_key, const Config& config) {
  // An empty identity stands for the party's public key. identity_of makes the same choice for the
  // transcript, and the two must stay in step.
  std::span<const std::uint8_t> server_identity =
      config.server_identity.empty() ? std::span<const std::uint8_t>(server_public_key)
                                     : std::span<const std::uint8_t>(config.server_identity);
  std::span<const std::uint8_t> client_identity =
      config.client_identity.empty() ? std::span<const std::uint8_t>(client_public_key)
                                     : std::span<const std::uint8_t>(config.client_identity);
  // The public key has a fixed size and needs no length prefix, while the identities can vary and
  // get one. With both identities empty the result is 32 + 2 + 32 + 2 + 32 = 100 bytes.
  SecretBytes out(server_public_key.begin(), server_public_key.end());
  put_u16(out, server_identity.size());
  put(out, server_identity);
  put_u16(out, client_identity.size());
  put(out, client_identity);
  return out;
}

// The keys that the envelope derives from the randomized password and its nonce (section 4.1).
SecretBytes envelope_key(const SecretBytes& rwd, const Nonce& nonce, std::string_view label,
                         std::size_t length) {
  // The nonce comes before the label, so each envelope gets its own keys and each label a separate
  // key under the same randomized password.
  return expand(rwd, cat(nonce.span(), text(label)), length);
}

// What registration yields for the server to keep. finish writes the fields into the upload as
// public key, masking key, envelope, which is not their order here.
struct Stored {
  std::array<std::uint8_t, kEnvelopeSize> envelope{};
  oprf::Element client_public_key{};
  SecretBytes masking_key;
};

// Section 4.1.2: Store.
std::expected<Stored, SyncError> store(const SecretBytes& rwd,
                                       const oprf::Element& server_public_key, const Config& config,
                                       const Nonce& envelope_nonce) {
  Stored out;
  // Derived without the envelope nonce, because at login the client needs this key to unmask the
  // envelope before it can read the nonce inside.
  out.masking_key = expand(rwd, text("MaskingKey"), kNh);
  auto auth_key = envelope_key(rwd, envelope_nonce, "AuthKey", kNh);
  auto export_key = envelope_key(rwd, envelope_nonce, "ExportKey", kNh);  // never used
  auto seed = envelope_key(rwd, envelope_nonce, "PrivateKey", 32);
  // The client's private key is dropped when this function returns; recover derives it again from
  // the same randomized password and nonce.
  auto client = derive_dh_key_pair(seed);
  if (!client) return std::unexpected(client.error());
  out.client_public_key = client->public_key;
  auto credentials = cleartext_credentials(server_public_key, out.client_public_key, config);
  // The tag covers the nonce, the server's public key and both identities, so a change to any of
  // them makes recover fail.
  auto auth_tag = mac(auth_key, cat(envelope_nonce.span(), credentials));
  std::copy(envelope_nonce.begin(), envelope_nonce.end(), out.envelope.begin());
  std::copy(auth_tag.begin(), auth_tag.end(), out.envelope.begin() + kNn);
  return out;
}

// The client's long-term pair as derived again at login: the private key goes into the third
// Diffie-Hellman result, and the public key serves as the client identity when none is configured.
struct Recovered {
  oprf::Scalar client_private_key;
  oprf::Element client_public_key;
};

// Section 4.1.3: Recover. Any failure here means the password or the record is not the one
// registered, which the caller reports as bad credentials.
std::expected<Recovered, SyncError> recover(const SecretBytes& rwd,
                                            const oprf::Element& server_public_key,
                                            std::span<const std::uint8_t> envelope,
                                            const Config& config) {
  Nonce envelope_nonce;
  copy_to(envelope.first(kNn), envelope_nonce);
  // These labels, lengths and the credentials layout must match store, or records that are already
  // registered can no longer be opened.
  auto auth_key = envelope_key(rwd, envelope_nonce, "AuthKey", kNh);
  auto export_key = envelope_key(rwd, envelope_nonce, "ExportKey", kNh);  // never used
  auto seed = envelope_key(rwd, envelope_nonce, "PrivateKey", 32);
  auto client = derive_dh_key_pair(seed);
  // Here a derivation failure is reported as bad credentials, whereas store passes the underlying
  // error on.
  if (!client) return std::unexpected(bad_credentials());
  auto credentials = cleartext_credentials(server_public_key, client->public_key, config);
  auto expected_tag = mac(auth_key, cat(envelope_nonce.span(), credentials));
  // The tag is the 64 bytes after the 32-byte nonce. It is compared in constant time so that
  // timing does not show how many bytes matched.
  if (!nb_base::constant_time_equal(envelope.subspan(kNn, kNm), expected_tag)) {
    return std::unexpected(bad_credentials());
  }
  return Recovered{client->private_key, client->public_key};
}

// The identities as they enter the preamble: configured, or the public keys.
std::span<const std::uint8_t> identity_of(const std::vector<std::uint8_t>& configured,
                                          const oprf::Element& public_key) {
  return configured.empty() ? std::span<const std::uint8_t>(public_key)
                            : std::span<const std::uint8_t>(configured);
}

// Section 6.4.2: Preamble. credential_response and the server nonce and keyshare are the first
// 256 bytes of KE2.
SecretBytes preamble(std::span<const std::uint8_t> client_identity,
                     std::span<const std::uint8_t> ke1,
                     std::span<const std::uint8_t> server_identity,
                     std::span<const std::uint8_t> ke2_without_mac, const Config& config) {
  SecretBytes out;
  // Client and server must produce identical bytes here, since every session and MAC key depends
  // on their hash. The context and the identities vary in length and carry a prefix; KE1 and the
  // KE2 part are fixed in size and do not.
  put(out, text("OPAQUEv1-"));
  put_u16(out, config.context.size());
  put(out, config.context);
  put_u16(out, client_identity.size());
  put(out, client_identity);
  put(out, ke1);
  put_u16(out, server_identity.size());
  put(out, server_identity);
  put(out, ke2_without_mac);
  return out;
}

// Section 6.4.2: Expand-Label and Derive-Secret.
SecretBytes expand_label(std::span<const std::uint8_t> secret, std::string_view label,
                         std::span<const std::uint8_t> context, std::size_t length) {
  SecretBytes custom_label;
  // The requested length takes two bytes, while the label and the context each get a one-byte
  // length and so must stay within 255 bytes. For "SessionKey" with a 64-byte hash the input is 2
  // + 1 + 17 + 1 + 64 = 85 bytes, where 17 counts the "OPAQUE-" prefix.
  put_u16(custom_label, length);
  std::string full = "OPAQUE-" + std::string(label);
  custom_label.push_back(static_cast<std::uint8_t>(full.size()));
  put(custom_label, text(full));
  custom_label.push_back(static_cast<std::uint8_t>(context.size()));
  put(custom_label, context);
  return expand(secret, custom_label, length);
}
SecretBytes derive_secret(std::span<const std::uint8_t> secret, std::string_view label,
                          std::span<const std::uint8_t> transcript_hash) {
  return expand_label(secret, label, transcript_hash, kNx);
}

// km2 authenticates the server's message and km3 the client's, so neither side's MAC can stand in
// for the other's.
struct Keys {
  SecretBytes km2;
  SecretBytes km3;
  SecretBytes session_key;
};

// Section 6.4.2: DeriveKeys.
Keys derive_keys(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> preamble) {
  auto prk = extract({}, ikm);
  auto preamble_hash = hash(preamble);
  auto handshake_secret = derive_secret(prk, "HandshakeSecret", preamble_hash);
  Keys keys;
  // The session key comes straight from the extracted key, beside the handshake secret and not
  // from it. The MAC keys use an empty context because the handshake secret is already bound to
  // the transcript hash.
  keys.session_key = derive_secret(prk, "SessionKey", preamble_hash);
  keys.km2 = derive_secret(handshake_secret, "ServerMAC", {});
  keys.km3 = derive_secret(handshake_secret, "ClientMAC", {});
  return keys;
}

// Section 5.2: the pad that masks the server's public key and the envelope.
SecretBytes credential_response_pad(std::span<const std::uint8_t> masking_key,
                                    std::span<const std::uint8_t> masking_nonce) {
  // The pad is 32 + 96 = 128 bytes. Masking and unmasking are the same XOR, so both sides call
  // this function. A new masking nonce for each login makes the same record look different on the
  // wire.
  return expand(masking_key, cat(masking_nonce, text("CredentialResponsePad")),
                kNpk + kEnvelopeSize);
}

// Section 5.1.2: the OPRF key of one account.
std::expected<oprf::KeyPair, SyncError> oprf_key(const ServerKeys& keys,
                                                 std::span<const std::uint8_t> credential_id) {
  // Each account's key is recomputed from the one server seed and the credential identifier, so
  // nothing has to be stored per account. The identifier must be the same at registration and
  // login; otherwise the randomized password changes and the envelope no longer opens.
  auto seed = expand(keys.oprf_seed.span(), cat(credential_id, text("OprfKey")), kNok);
  auto pair = oprf::derive_key_pair(seed, text("OPAQUE-DeriveKeyPair"));
  if (!pair) return std::unexpected(oprf_error(pair.error()));
  return std::move(*pair);
}

Nonce random_nonce() {
  Nonce out;
  nb_base::random_bytes(out.span());
  return out;
}

// OPRF Finalize, then the randomized password; the evaluated element was read already.
std::expected<SecretBytes, SyncError> finalize_password(std::span<const std::uint8_t> password,
                                                        const oprf::Scalar& blind,
                                                        const oprf::Element& evaluated) {
  // The password must be the one that was blinded and the blind the one used for it, or the output
  // differs from the one at registration.
  auto output = oprf::finalize(password, blind, evaluated);
  if (!output) return std::unexpected(oprf_error(output.error()));
  return randomized_password(*output);
}

}  // namespace

// --- Registration, client (section 5.1) ---

std::expected<RegistrationStart, SyncError> registration_start(
    std::span<const std::uint8_t> password) {
  // The default configuration has to match the one used at login, because the identities are
  // covered by the envelope tag.
  return registration_start(password, Config{}, oprf::random_scalar());
}

// Section 5.1.1: CreateRegistrationRequest.
std::expected<RegistrationStart, SyncError> registration_start(
    std::span<const std::uint8_t> password, const Config& config, const oprf::Scalar& blind) {
  auto blinded = oprf::blind(password, blind);
  if (!blinded) return std::unexpected(oprf_error(blinded.error()));
  RegistrationStart state;
  state.config_ = config;
  state.blind_ = blinded->blind;
  // Kept apart from the outgoing request so that finish can detect a reply that merely returns the
  // same element.
  state.blinded_ = blinded->blinded_element;
  state.request = blinded->blinded_element;
  return state;
}

std::expected<RegistrationUpload, SyncError> RegistrationStart::finish(
    std::span<const std::uint8_t> password, std::span<const std::uint8_t> response) && {
  return std::move(*this).finish(password, response, random_nonce());
}

// Section 5.1.3: FinalizeRegistrationRequest.
std::expected<RegistrationUpload, SyncError> RegistrationStart::finish(
    std::span<const std::uint8_t> password, std::span<const std::uint8_t> response,
    const Nonce& envelope_nonce) && {
  RegistrationStart state = std::move(*this);  // consumed, and wiped on every return
  // A moved-from scalar may still hold its bytes, so the member is overwritten here; the local
  // state now has the only copy that is needed.
  blind_ = oprf::Scalar{};
  // Checked first because the fixed offsets below rely on it: bytes 0 to 31 are the evaluated
  // element and 32 to 63 the server's public key.
  if (response.size() != kRegistrationResponseSize) {
    return std::unexpected(
        size_error("registration response", kRegistrationResponseSize, response.size()));
  }
  auto server_public_key = oprf::deserialize_element(response.subspan(32, 32));
  if (!server_public_key)
    return std::unexpected(auth_error("invalid group element: server public key"));
  auto evaluated = oprf::deserialize_element(response.first(32));
  if (!evaluated) return std::unexpected(oprf_error(evaluated.error()));
  // If the server returned the blinded element unchanged, removing the blind would leave a value
  // that depends on the password alone, with no server key mixed in.
  if (*evaluated == state.blinded_) return std::unexpected(reflected_error());

  auto rwd = finalize_password(password, state.blind_, *evaluated);
  if (!rwd) return std::unexpected(rwd.error());
  auto stored = store(*rwd, *server_public_key, state.config_, envelope_nonce);
  if (!stored) return std::unexpected(stored.error());

  // Layout of the record: public key at 0, masking key at 32, envelope at 96, for 192 bytes in
  // total. generate_ke2 slices it at the same offsets.
  RegistrationUpload record;
  auto at =
      std::copy(stored->client_public_key.begin(), stored->client_public_key.end(), record.begin());
  at = std::copy(stored->masking_key.begin(), stored->masking_key.end(), at);
  std::copy(stored->envelope.begin(), stored->envelope.end(), at);
  return record;
}

// --- Login, client (sections 5.2, 6.3, 6.4) ---

std::expected<LoginStart, SyncError> login_start(std::span<const std::uint8_t> password) {
  // The blind, the nonce and the key-share seed are drawn anew for each attempt.
  return login_start(password, Config{},
                     LoginSeeds{oprf::random_scalar(), random_nonce(), random_nonce()});
}

// Section 6.4.3: GenerateKE1 with AuthClientStart.
std::expected<LoginStart, SyncError> login_start(std::span<const std::uint8_t> password,
                                                 const Config& config, const LoginSeeds& seeds) {
  auto blinded = oprf::blind(password, seeds.blind);
  if (!blinded) return std::unexpected(oprf_error(blinded.error()));
  // This pair is ephemeral and belongs to one login; the long-term pair appears only once the
  // envelope has been opened.
  auto keyshare = derive_dh_key_pair(seeds.keyshare_seed.span());
  if (!keyshare) return std::unexpected(keyshare.error());

  LoginStart state;
  state.config_ = config;
  state.blind_ = blinded->blind;
  state.blinded_ = blinded->blinded_element;
  state.client_secret_ = keyshare->private_key;
  // KE1 is the blinded element, the client nonce and the public key share, at offsets 0, 32 and
  // 64.
  auto at = std::copy(blinded->blinded_element.begin(), blinded->blinded_element.end(),
                      state.ke1.begin());
  at = std::copy(seeds.client_nonce.begin(), seeds.client_nonce.end(), at);
  std::copy(keyshare->public_key.begin(), keyshare->public_key.end(), at);
  // finish hashes this copy, so later changes to the public ke1 member do not alter the
  // transcript.
  state.transcript_ke1_ = state.ke1;
  return state;
}

// Section 6.4.3: GenerateKE3, with RecoverCredentials (5.2.2) and AuthClientFinalize (6.4.3).
std::expected<LoginCompletion, SyncError> LoginStart::finish(std::span<const std::uint8_t> password,
                                                             std::span<const std::uint8_t> ke2) && {
  LoginStart state = std::move(*this);  // consumed, and wiped on every return
  blind_ = oprf::Scalar{};
  client_secret_ = oprf::Scalar{};

  // Must come before the first slice, which needs 32 bytes. Messages that are too long are
  // rejected only after the element is decoded, so an overlong message with a bad element reports
  // the element.
  if (ke2.size() < kKe2Size) {
    return std::unexpected(size_error("credential response", kKe2Size, ke2.size()));
  }
  auto evaluated = oprf::deserialize_element(ke2.first(32));
  if (!evaluated) return std::unexpected(oprf_error(evaluated.error()));
  if (ke2.size() > kKe2Size) {
    return std::unexpected(size_error("credential response", kKe2Size, ke2.size()));
  }
  // KE2 holds the evaluated element at 0, masking nonce at 32, masked response at 64, server nonce
  // at 192, key share at 224 and MAC at 256, for 320 bytes in total.
  auto server_keyshare = oprf::deserialize_element(ke2.subspan(224, 32));
  if (!server_keyshare) {
    return std::unexpected(auth_error("invalid group element: server ephemeral public key"));
  }
  if (*evaluated == state.blinded_) return std::unexpected(reflected_error());

  auto rwd = finalize_password(password, state.blind_, *evaluated);
  if (!rwd) return std::unexpected(rwd.error());

  // RecoverCredentials: unmask the server's public key and the envelope.
  auto masking_key = expand(*rwd, text("MaskingKey"), kNh);
  auto masking_nonce = ke2.subspan(32, kNn);
  auto masked_response = ke2.subspan(64, kNpk + kEnvelopeSize);
  auto pad = credential_response_pad(masking_key, masking_nonce);
  // XOR in place turns the pad into plaintext: 32 bytes of server public key, then the 96-byte
  // envelope.
  for (std::size_t i = 0; i < pad.size(); ++i)
    pad[i] ^= masked_response[i];
  auto server_public_key = oprf::deserialize_element(std::span(pad).first(kNpk));
  // A wrong password gives a wrong pad, so these bytes often do not decode as an element. When
  // they happen to decode, the envelope tag in recover catches the mismatch.
  if (!server_public_key) return std::unexpected(bad_credentials());
  auto recovered = recover(*rwd, *server_public_key, std::span(pad).subspan(kNpk), state.config_);
  if (!recovered) return std::unexpected(recovered.error());

  // AuthClientFinalize.
  auto dh1 = oprf::diffie_hellman(state.client_secret_, *server_keyshare);
  // The three results must be concatenated in the server's order: ephemeral with ephemeral, client
  // ephemeral with server long-term, client long-term with server ephemeral.
  auto dh2 = oprf::diffie_hellman(state.client_secret_, *server_public_key);
  auto dh3 = oprf::diffie_hellman(recovered->client_private_key, *server_keyshare);
  if (!dh1 || !dh2 || !dh3) return std::unexpected(bad_credentials());
  SecretBytes ikm;
  put(ikm, dh1->span());
  put(ikm, dh2->span());
  put(ikm, dh3->span());
  auto transcript = preamble(
      identity_of(state.config_.client_identity, recovered->client_public_key),
      state.transcript_ke1_, identity_of(state.config_.server_identity, *server_public_key),
      ke2.first(kCredentialResponseSize + kNn + kNpk), state.config_);
  auto keys = derive_keys(ikm, transcript);
  // This MAC shows that the server holds its long-term private key and saw the same transcript. It
  // is checked before the client MAC is computed, so no KE3 exists for a server that fails.
  auto expected_server_mac = mac(keys.km2, hash(transcript));
  if (!nb_base::constant_time_equal(ke2.subspan(kKe2Size - kNm), expected_server_mac)) {
    return std::unexpected(bad_credentials());
  }
  // The client's MAC covers the transcript with the server's MAC appended, so the order of these
  // two steps matters.
  put(transcript, expected_server_mac);
  auto client_mac = mac(keys.km3, hash(transcript));

  LoginCompletion out;
  std::copy(client_mac.begin(), client_mac.end(), out.ke3.begin());
  copy_to(keys.session_key, out.session_key);
  return out;
}

// --- The server's half (sections 5.1.2, 5.2.1, 6.4.4) ---

ServerKeys generate_server_keys() {
  ServerKeys keys;
  nb_base::random_bytes(keys.oprf_seed.span());
  // Key derivation can fail for a given seed, so each round draws a new one until a pair comes
  // out.
  for (;;) {
    auto pair = derive_dh_key_pair(random_nonce().span());
    if (pair) {
      keys.key_pair = std::move(*pair);
      return keys;
    }
  }
}

ServerKeys server_keys(std::span<const std::uint8_t, 64> oprf_seed,
                       const oprf::Scalar& private_key) {
  ServerKeys keys;
  keys.oprf_seed = nb_base::SecretArray<64>(oprf_seed);
  keys.key_pair.private_key = private_key;
  crypto_scalarmult_ristretto255_base(keys.key_pair.public_key.data(), private_key.data());
  return keys;
}

// Section 5.1.2: CreateRegistrationResponse.
std::expected<RegistrationResponse, SyncError> create_registration_response(
    const ServerKeys& keys, std::span<const std::uint8_t> request,
    std::span<const std::uint8_t> credential_identifier) {
  if (request.size() != kRegistrationRequestSize) {
    return std::unexpected(
        size_error("registration request", kRegistrationRequestSize, request.size()));
  }
  // Registration and login both get the key through oprf_key, which is what makes the client's
  // randomized password repeatable.
  auto key = oprf_key(keys, credential_identifier);
  if (!key) return std::unexpected(key.error());
  auto blinded = oprf::deserialize_element(request);
  if (!blinded) return std::unexpected(oprf_error(blinded.error()));
  auto evaluated = oprf::blind_evaluate(key->private_key, *blinded);
  if (!evaluated) return std::unexpected(oprf_error(evaluated.error()));
  RegistrationResponse out;
  std::copy(evaluated->begin(), evaluated->end(), out.begin());
  // Offset 32 is where RegistrationStart::finish reads the server's public key.
  std::copy(keys.key_pair.public_key.begin(), keys.key_pair.public_key.end(), out.begin() + 32);
  return out;
}

std::expected<ServerLogin, SyncError> generate_ke2(
    const ServerKeys& keys, std::span<const std::uint8_t> record,
    std::span<const std::uint8_t> credential_identifier, std::span<const std::uint8_t> ke1) {
  return generate_ke2(keys, record, credential_identifier, ke1, Config{},
                      Ke2Seeds{random_nonce(), random_nonce(), random_nonce()});
}

// Section 6.4.4: GenerateKE2, with CreateCredentialResponse (5.2.1) and AuthServerRespond.
std::expected<ServerLogin, SyncError> generate_ke2(
    const ServerKeys& keys, std::span<const std::uint8_t> record,
    std::span<const std::uint8_t> credential_identifier, std::span<const std::uint8_t> ke1,
    const Config& config, const Ke2Seeds& seeds) {
  if (record.size() != kRegistrationUploadSize) {
    return std::unexpected(
        size_error("registration record", kRegistrationUploadSize, record.size()));
  }
  if (ke1.size() != kKe1Size) return std::unexpected(size_error("KE1", kKe1Size, ke1.size()));
  // The record holds the long-term public key and KE1 the ephemeral one. Both are decoded before
  // use, and a failure of either gives the same error.
  auto client_public_key = oprf::deserialize_element(record.first(kNpk));
  auto client_keyshare = oprf::deserialize_element(ke1.subspan(64, 32));
  if (!client_public_key || !client_keyshare) {
    return std::unexpected(auth_error("invalid group element: client public key"));
  }
  // The masking key is bytes 32 to 95 of the record and the envelope bytes 96 to 191. The server
  // never opens the envelope; it only masks it and passes it on.
  auto masking_key = record.subspan(kNpk, kNh);
  auto envelope = record.subspan(kNpk + kNh, kEnvelopeSize);

  // CreateCredentialResponse.
  auto key = oprf_key(keys, credential_identifier);
  if (!key) return std::unexpected(key.error());
  auto blinded = oprf::deserialize_element(ke1.first(32));
  if (!blinded) return std::unexpected(oprf_error(blinded.error()));
  auto evaluated = oprf::blind_evaluate(key->private_key, *blinded);
  if (!evaluated) return std::unexpected(oprf_error(evaluated.error()));
  auto pad = credential_response_pad(masking_key, seeds.masking_nonce.span());
  const auto& server_public_key = keys.key_pair.public_key;
  // The public key takes pad bytes 0 to 31 and the envelope 32 to 127, the split that the client
  // undoes after unmasking.
  for (std::size_t i = 0; i < kNpk; ++i)
    pad[i] ^= server_public_key[i];
  for (std::size_t i = 0; i < kEnvelopeSize; ++i)
    pad[kNpk + i] ^= envelope[i];

  // AuthServerRespond.
  auto keyshare = derive_dh_key_pair(seeds.keyshare_seed.span());
  if (!keyshare) return std::unexpected(keyshare.error());
  ServerLogin state;
  auto at = std::copy(evaluated->begin(), evaluated->end(), state.ke2.begin());
  at = std::copy(seeds.masking_nonce.begin(), seeds.masking_nonce.end(), at);
  at = std::copy(pad.begin(), pad.end(), at);
  at = std::copy(seeds.server_nonce.begin(), seeds.server_nonce.end(), at);
  // After this copy the iterator stands at byte 256, where the server MAC is written once it is
  // known.
  at = std::copy(keyshare->public_key.begin(), keyshare->public_key.end(), at);

  // Has to follow the copies above, since it reads the first 256 bytes of KE2. The MAC is left out
  // because it is computed from this transcript.
  auto transcript = preamble(identity_of(config.client_identity, *client_public_key), ke1,
                             identity_of(config.server_identity, server_public_key),
                             std::span(state.ke2).first(kKe2Size - kNm), config);
  // The same three secrets as on the client, each computed from the opposite private key. For the
  // second, the server's long-term key meets the client's key share.
  auto dh1 = oprf::diffie_hellman(keyshare->private_key, *client_keyshare);
  auto dh2 = oprf::diffie_hellman(keys.key_pair.private_key, *client_keyshare);
  auto dh3 = oprf::diffie_hellman(keyshare->private_key, *client_public_key);
  if (!dh1 || !dh2 || !dh3) return std::unexpected(auth_error("invalid group element"));
  SecretBytes ikm;
  put(ikm, dh1->span());
  put(ikm, dh2->span());
  put(ikm, dh3->span());
  auto derived = derive_keys(ikm, transcript);
  auto server_mac = mac(derived.km2, hash(transcript));
  std::copy(server_mac.begin(), server_mac.end(), at);
  // Extends the transcript just as the client does, so the MAC computed next is the one an honest
  // KE3 must carry.
  put(transcript, server_mac);
  auto client_mac = mac(derived.km3, hash(transcript));
  // The expected MAC is computed in advance, so finish needs only a comparison and the MAC keys
  // need not be kept.
  copy_to(client_mac, state.expected_client_mac_);
  copy_to(derived.session_key, state.session_key_);
  return state;
}

// Section 6.4.4: ServerFinish.
std::expected<SessionKey, SyncError> ServerLogin::finish(std::span<const std::uint8_t> ke3) && {
  ServerLogin state = std::move(*this);
  // The session key is released only when KE3 matches, which shows that the client derived the
  // same keys and so opened the envelope.
  if (!nb_base::constant_time_equal(ke3, state.expected_client_mac_.span())) {
    return std::unexpected(bad_credentials());
  }
  return state.session_key_;
}

}  // namespace nb_sync::opaque
