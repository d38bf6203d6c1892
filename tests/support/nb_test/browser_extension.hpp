// A browser extension's side of the bridge protocol, written from the protocol's byte formats
// on OpenSSL alone (X25519, HKDF, SHA-256, AES-256-GCM, base64), sharing no code with the bridge
// but the word table and the labels, which both ends are built with; and a connection to the
// bridge's socket that speaks frames.
#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "nb_crypto/labels.hpp"
#include "nb_ipc/frame.hpp"
#include "nb_ipc/socket.hpp"

namespace nb_bridge {
// Has 256 entries, one for each value of a byte, so started() can index it with any derived byte.
extern const std::array<std::string_view, 256> kWordTable;
}

namespace nb_test::extension {

using Json = nlohmann::json;
using Raw = std::vector<std::uint8_t>;

inline Raw raw(std::string_view s) {
  return Raw(s.begin(), s.end());
}

// Turns a failed OpenSSL step into an exception. Callers free their contexts first, so the throw
// leaks nothing.
inline void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("extension: ") + what);
}

inline std::string b64(const Raw& bytes) {
  // Four characters for every three bytes or part of three, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. Four bytes need 4 * ((4 + 2) / 3) = 8 characters and a buffer of 9;
  // the resize below drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Bad text gives an empty result, the same as empty text does, so a caller that must tell them
// apart has to look at the input.
inline Raw unb64(std::string_view text) {
  if (text.size() % 4 != 0) return {};
  Raw out(text.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes. For "QQ==" it returns 3, and the two '='
  // bring the length down to the single real byte.
  std::size_t len = static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
    --len;
  out.resize(len);
  return out;
}

// URL-safe base64 without padding, as the passkey messages write bytes.
inline std::string web64(const Raw& bytes) {
  std::string s = b64(bytes);
  while (!s.empty() && s.back() == '=')
    s.pop_back();
  for (char& c : s)
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

inline Raw unweb64(std::string s) {
  for (char& c : s)
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  // Puts back the padding that web64 removed, since unb64 refuses a length that is not a multiple
  // of 4: "QQ" becomes "QQ==".
  while (s.size() % 4 != 0)
    s.push_back('=');
  return unb64(s);
}

inline Raw sha256(const Raw& data) {
  Raw out(32);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

// HKDF with SHA-256, extract and expand in one call. The same salt and ikm with another info give
// an unrelated output, which started() relies on for the key and the words.
inline Raw hkdf(const Raw& salt, const Raw& ikm, std::string_view info, std::size_t length) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  Raw out(length);
  std::size_t n = length;
  const bool ok =
      EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size())) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm.data(), static_cast<int>(ikm.size())) == 1 &&
      EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()),
                                  static_cast<int>(info.size())) == 1 &&
      EVP_PKEY_derive(ctx, out.data(), &n) == 1;
  // Freed before the check, which may throw.
  EVP_PKEY_CTX_free(ctx);
  check(ok, "HKDF failed");
  return out;
}

// AES-256-GCM; the result is the ciphertext followed by the 16-byte tag.
inline Raw gcm_seal(const Raw& key, const Raw& nonce, std::string_view aad, const Raw& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Room for the tag behind the ciphertext: 10 bytes of plaintext give 26, with the tag from
  // offset 10.
  Raw out(plain.size() + 16);
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  // A null output buffer marks the input as associated data, which is authenticated but not
  // encrypted. It has to go in before the plaintext.
  EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                    static_cast<int>(aad.size()));
  EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
  // GCM adds no bytes here, but the tag can be fetched only after this call.
  EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Takes sealed by value because the call that sets the tag wants a pointer to non-const data. The
// result is empty when the input is shorter than a tag or does not authenticate.
inline std::optional<Raw> gcm_open(const Raw& key, const Raw& nonce, std::string_view aad,
                                   Raw sealed) {
  if (sealed.size() < 16) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The spare byte keeps the buffer from being empty when sealed is nothing but a tag; a null
  // output pointer would turn the ciphertext into associated data.
  Raw out(sealed.size() - 16 + 1);
  int len = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                    static_cast<int>(aad.size()));
  EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data(), static_cast<int>(sealed.size() - 16));
  // The expected tag must be in place before the final call, which compares it with the computed
  // one.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + sealed.size() - 16);
  const bool ok = EVP_DecryptFinal_ex(ctx, out.data() + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // What was decrypted before the tag check is dropped, so a caller never sees unauthenticated
  // bytes.
  if (!ok) return std::nullopt;
  out.resize(sealed.size() - 16);
  return out;
}

// The 12-byte nonce of a sealed message: direction, three zeros, the counter big-endian.
inline Raw message_nonce(std::uint8_t direction, std::uint64_t counter) {
  Raw nonce(12, 0);
  nonce[0] = direction;
  // The top byte goes first, into nonce[4]. Counter 258 is 0x0102, so nonce[10] becomes 1,
  // nonce[11] becomes 2 and the rest of the counter stays 0.
  for (int i = 0; i < 8; ++i)
    nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  return nonce;
}

// Keeps the state of one extension through pairing and a session. The calls build on each other:
// pair_init sends the public key, started derives pairing_key from the reply, and pair_confirm
// proves it. Then open picks a nonce and opened derives session_key, which seal and open_reply
// need. The derived values are public, so a test can compare or replace them.
class Extension {
 public:
  Extension() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    // Passed as the buffer's capacity and set to the written length; an X25519 public key is 32
    // bytes.
    std::size_t n = 32;
    public_.resize(32);
    EVP_PKEY_get_raw_public_key(key_, public_.data(), &n);
  }
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;
  ~Extension() { EVP_PKEY_free(key_); }

  const Raw& public_key() const { return public_; }

  // {"t":"pair_init",...}
  std::string pair_init(std::optional<std::string> name = std::nullopt) const {
    Json j = {{"t", "pair_init"}, {"pub", b64(public_)}};
    if (name) j["name"] = *name;
    return j.dump();
  }

  // Takes the application's "pair_started": derives the key and the six words.
  void started(const Json& reply) {
    pairing_id = reply.at("pairing_id").get<std::string>();
    const Raw app = unb64(reply.at("pub").get<std::string>());
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, app.data(), app.size());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    Raw shared(32);
    std::size_t n = 32;
    // The null test comes first, so a public key that OpenSSL rejects ends in the exception below
    // and not in a derivation.
    const bool ok = peer != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
                    EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                    EVP_PKEY_derive(ctx, shared.data(), &n) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    check(ok, "X25519 failed");
    // Both ends must hash the same bytes in the same order: label, extension's key, application's
    // key. Swapping the two keys would give another pairing key.
    Raw salt_input = raw(nb_crypto::labels::kBridgePairingSalt);
    salt_input.insert(salt_input.end(), public_.begin(), public_.end());
    salt_input.insert(salt_input.end(), app.begin(), app.end());
    const Raw salt = sha256(salt_input);
    pairing_key = hkdf(salt, shared, nb_crypto::labels::kBridgePairingKey, 32);
    // Cleared first, so that pairing again with the same object leaves six words and not twelve.
    words.clear();
    for (const std::uint8_t b : hkdf(salt, shared, nb_crypto::labels::kBridgePairingFingerprint, 6))
      words.emplace_back(nb_bridge::kWordTable[b]);
  }

  // The confirmation proof over `text` (the pairing id unless given).
  std::string proof(std::optional<std::string> text = std::nullopt) const {
    // The first byte is 3, apart from the 1 and 2 that seal and open_reply use as directions by
    // default. Another text than the pairing id gives a well-formed proof of the wrong thing.
    Raw nonce(12, 0);
    nonce[0] = 3;
    return b64(gcm_seal(pairing_key, nonce, nb_crypto::labels::kBridgePairingConfirm,
                        raw(text.value_or(pairing_id))));
  }
  std::string pair_confirm() const {
    return Json{{"t", "pair_confirm"}, {"pairing_id", pairing_id}, {"proof", proof()}}.dump();
  }

  // {"t":"open",...} with a fresh nonce.
  std::string open() {
    // Kept in the object because opened() needs it for the salt. A second call replaces it, so the
    // reply must belong to the latest open.
    nonce_.resize(16);
    RAND_bytes(nonce_.data(), 16);
    return Json{{"t", "open"}, {"pairing_id", pairing_id}, {"nonce", b64(nonce_)}}.dump();
  }
  // Takes "opened": the session key, both counters at 0.
  void opened(const Json& reply) {
    // The extension's nonce comes first and the application's after it. Fresh nonces give every
    // session its own key from the same pairing_key.
    Raw salt = nonce_;
    const Raw app = unb64(reply.at("nonce").get<std::string>());
    salt.insert(salt.end(), app.begin(), app.end());
    session_key = hkdf(salt, pairing_key, nb_crypto::labels::kBridgeSession, 32);
    // The counter can restart because the key is new; under one key a repeated counter would
    // repeat a nonce.
    send_ = 0;
  }

  // A "msg" frame carrying the plaintext, with the next counter unless one is given.
  std::string seal(std::string_view plaintext, std::optional<std::uint64_t> counter = {},
                   std::uint8_t direction = 0x01) {
    const std::uint64_t n = counter.value_or(send_);
    // A counter given by the caller leaves send_ alone, so a test can repeat or skip numbers:
    // seal(a), seal(b, 0), seal(c) use 0, 0 and 1.
    if (!counter) ++send_;
    const Raw sealed = gcm_seal(session_key, message_nonce(direction, n),
                                nb_crypto::labels::kBridgeMessage, raw(plaintext));
    return Json{{"t", "msg"}, {"n", n}, {"c", b64(sealed)}}.dump();
  }
  // The rid travels inside the encrypted text, so it can be matched only after open_reply.
  std::string request(const Json& body, const Json& rid = 1) {
    return seal(Json{{"rid", rid}, {"body", body}}.dump());
  }
  // The plaintext of the application's "msg" reply, opened with direction 0x02.
  std::optional<Json> open_reply(const Json& reply, std::uint8_t direction = 0x02) const {
    // A reply sent in the clear, such as an error outside the session, is not an exception but an
    // empty result.
    if (reply.value("t", "") != "msg") return std::nullopt;
    // The counter is read from the reply itself. The object keeps no receive count, so replies can
    // be opened in any order or twice.
    const auto plain =
        gcm_open(session_key, message_nonce(direction, reply.at("n").get<std::uint64_t>()),
                 nb_crypto::labels::kBridgeMessage, unb64(reply.at("c").get<std::string>()));
    if (!plain) return std::nullopt;
    return Json::parse(plain->begin(), plain->end());
  }

  std::string pairing_id;
  Raw pairing_key;
  std::vector<std::string> words;
  Raw session_key;

 private:
  EVP_PKEY* key_ = nullptr;
  Raw public_;
  Raw nonce_;
  std::uint64_t send_ = 0;
};

// The host's end of one connection to the bridge's socket, with a receive time-out so that a
// test never hangs.
class Client {
 public:
  explicit Client(const std::filesystem::path& dir) {
    auto conn = nb_ipc::connect_in(dir);
    if (!conn) throw std::runtime_error(conn.error().text());
    conn_.emplace(std::move(*conn));
    // Sixty seconds per receive; when it runs out the read fails and read() returns nothing, as
    // for a closed connection.
    timeval tv{60, 0};
    ::setsockopt(conn_->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  bool write(std::string_view bytes) {
    return conn_->write_all({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})
        .has_value();
  }
  bool send(std::string_view payload) { return write(nb_ipc::framed(payload)); }
  // The length prefix alone, so a test can send a frame in pieces or announce a length that its
  // payload does not have.
  static std::string header(std::size_t n) {
    const auto h = nb_ipc::frame_header(static_cast<std::uint32_t>(n));
    return std::string(h.begin(), h.end());
  }
  // The next reply; nothing when the bridge closed the connection.
  std::optional<std::string> read() {
    nb_ipc::FrameHeader h{};
    // Nothing comes back from an end before the header or in the middle of a frame alike; a
    // partial payload is never returned.
    if (!conn_->read_exact(h)) return std::nullopt;
    std::string payload(nb_ipc::frame_length(h), '\0');
    if (!conn_->read_exact({reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()}))
      return std::nullopt;
    return payload;
  }
  std::optional<std::string> ask(std::string_view payload) {
    return send(payload) ? read() : std::nullopt;
  }
  Json ask_json(std::string_view payload) {
    const auto reply = ask(payload);
    // No reply becomes a null Json, while a reply that is not JSON throws from parse.
    return reply ? Json::parse(*reply) : Json();
  }
  nb_ipc::Conn& conn() { return *conn_; }

 private:
  std::optional<nb_ipc::Conn> conn_;
};

}  // namespace nb_test::extension
