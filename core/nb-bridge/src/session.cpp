/*
 * Encrypts the messages between the extension and the application. A session key is derived from
 * the pairing key and a nonce from each side, so new nonces give a new key. That one key serves
 * both directions, kept apart by a direction byte in the message nonce, while separate counters
 * for sending and receiving fix the order of messages.
 */
#include "session.hpp"

#include "aes_gcm.hpp"
#include "nb_base/hash.hpp"
#include "nb_crypto/labels.hpp"

namespace nb_bridge {

using nb_base::as_bytes;
namespace labels = nb_crypto::labels;

std::array<std::uint8_t, 12> message_nonce(std::uint8_t direction, std::uint64_t counter) {
  // Byte 0 is the direction, bytes 1 to 3 stay zero and the counter fills the last eight, highest
  // byte first: 258 ends in 1, 2.
  std::array<std::uint8_t, 12> nonce{direction};
  for (int i = 0; i < 8; ++i)
    nonce[11 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

nb_base::SecretArray<32> session_key(std::span<const std::uint8_t, 32> pairing_key,
                                     std::span<const std::uint8_t, 16> extension_nonce,
                                     std::span<const std::uint8_t, 16> app_nonce) {
  std::array<std::uint8_t, 32> salt{};
  std::copy(extension_nonce.begin(), extension_nonce.end(), salt.begin());
  std::copy(app_nonce.begin(), app_nonce.end(), salt.begin() + 16);
  const auto prk = nb_base::hkdf_extract(nb_base::HashAlg::sha256, salt, pairing_key);
  const auto key =
      nb_base::hkdf_expand(nb_base::HashAlg::sha256, prk, as_bytes(labels::kBridgeSession), 32);
  return nb_base::SecretArray<32>(std::span<const std::uint8_t, 32>(key.data(), 32));
}

Session Session::app(std::span<const std::uint8_t, 32> pairing_key,
                     std::span<const std::uint8_t, 16> extension_nonce,
                     std::span<const std::uint8_t, 16> app_nonce) {
  Session session;
  session.key_ = session_key(pairing_key, extension_nonce, app_nonce);
  return session;
}

std::optional<nb_base::SecretBytes> Session::open(std::uint64_t counter, nb_base::ByteView sealed) {
  // Messages must arrive in exact sequence; a repeated or skipped counter is refused.
  if (counter != receive_) return std::nullopt;
  auto plain = aes_gcm::open(key_.span(), message_nonce(kFromExtension, counter),
                             as_bytes(labels::kBridgeMessage), sealed);
  // A message that fails to open leaves the expected counter unchanged.
  if (plain) ++receive_;
  return plain;
}

Session::Sealed Session::seal(nb_base::ByteView plaintext) {
  // Each call uses up a number, as AES-GCM must not reuse a nonce under one key.
  const std::uint64_t counter = send_++;
  return {counter, aes_gcm::seal(key_.span(), message_nonce(kFromApp, counter),
                                 as_bytes(labels::kBridgeMessage), plaintext)};
}

}  // namespace nb_bridge
