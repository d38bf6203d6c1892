/*
 * Creates, stores, loads and replaces P-256 device keys, each paired with a UUID as device ID, and
 * signs with them. P256Key wraps the OpenSSL key. KeychainDeviceKey keeps its key in a Keyring
 * under a tag and optional access group, while EphemeralDeviceKey lives in memory only.
 * loadOrCreate() asks findKey() first and falls back to createKey(). Both kinds sign through
 * signWith(), which turns OpenSSL's DER signature into the fixed 64-byte form.
 */
#include "nb_kit_platform/device_keys.hpp"

#include <algorithm>
#include <cstring>

#include <QtGlobal>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "nb_base/uuid.hpp"
#include "p256_key.hpp"

namespace nb_kit_platform {

using nb_kit::Bytes;
using nb_kit::DeviceKeyError;

// ---- the OpenSSL key ----

namespace detail {

std::expected<P256Key, std::string> P256Key::generate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return std::unexpected("key generation");
  // The public key is exported uncompressed, whatever the key was read from.
  EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
  return P256Key(key);
}

// Accepts only an EC key on P-256; anything else, including bytes that do not parse, gives
// nullopt.
std::optional<P256Key> P256Key::fromPKCS8(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (!info) return std::nullopt;
  EVP_PKEY* key = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key) return std::nullopt;
  // Wrapped before the checks, so the early return below needs no free call of its own.
  P256Key out(key);
  char group[64] = {};
  if (!EVP_PKEY_is_a(key, "EC") ||
      !EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                      nullptr) ||
      std::strcmp(group, "prime256v1") != 0) {
    return std::nullopt;
  }
  // Must be set here as in generate(), because publicKey() accepts only the uncompressed form.
  EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
  return out;
}

// Empty when OpenSSL cannot encode the key.
nb_base::SecretBytes P256Key::pkcs8() const {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key_.get());
  if (!info) return {};
  unsigned char* der = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (n <= 0) return {};
  nb_base::SecretBytes out(der, der + n);
  // The buffer holds the private key in the clear, so it is wiped as it is freed.
  OPENSSL_clear_free(der, static_cast<std::size_t>(n));
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> P256Key::publicKey() const {
  // An uncompressed point is the byte 0x04, then X and Y of 32 bytes each: 1 + 32 + 32 = 65. A
  // compressed one would have 33 bytes and fail the check below.
  std::vector<std::uint8_t> out(65);
  std::size_t length = 0;
  if (!EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(),
                                       &length) ||
      length != 65 || out[0] != 0x04) {
    return std::unexpected("public key export");
  }
  return out;
}

// Takes the message itself, not a digest: SHA-256 is applied as part of signing.
std::expected<std::vector<std::uint8_t>, std::string> P256Key::signDER(
    std::span<const std::uint8_t> message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
    return std::unexpected("unknown");
  }
  std::vector<std::uint8_t> der(length);
  if (EVP_DigestSign(ctx.get(), der.data(), &length, message.data(), message.size()) != 1) {
    return std::unexpected("unknown");
  }
  // DER drops leading zero bytes of both numbers, so the signature is often shorter than the
  // maximum, say 70 bytes of 72. The unused tail has to go, since ECDSASignature::raw() refuses
  // trailing bytes.
  der.resize(length);
  return der;
}

}  // namespace detail

// ---- the keyring key ----

namespace {

using detail::P256Key;

// The item's data: the device ID, a line break, the PKCS#8 DER of the private key.
nb_base::SecretBytes encodeItem(const std::string& deviceID, const P256Key& key) {
  nb_base::SecretBytes out(deviceID.begin(), deviceID.end());
  // A UUID contains no line break, so the first one in the item is the separator, even though the
  // DER may contain the same byte value. With a 36-character ID the DER begins at offset 37.
  out.push_back('\n');
  const auto der = key.pkcs8();
  out.insert(out.end(), der.begin(), der.end());
  return out;
}

std::string newDeviceID() {
  return nb_base::Uuid::v4().to_string();
}

// The key object is returned only after the keyring has accepted the item, so a caller does not
// get a keychain key that was never stored.
std::expected<std::shared_ptr<KeychainDeviceKey>, DeviceKeyError> createKey(
    const std::string& tag, const std::optional<std::string>& accessGroup,
    const std::shared_ptr<Keyring>& keyring) {
  const std::string deviceID = newDeviceID();
  auto key = P256Key::generate();
  if (!key) return std::unexpected(DeviceKeyError::keyCreation(key.error()));
  const auto item = encodeItem(deviceID, *key);
  // As a keychain may refuse the group for any reason, the second try drops it whatever failed.
  const KeychainQuery grouped = withAccessGroup(keyQuery(tag), accessGroup);
  OSStatus status = keyring->add(grouped, item);
  // An item already under this tag is overwritten with the new key.
  if (status == status::duplicateItem) status = keyring->replace(grouped, item);
  // Only when a group was in the query: without one, the second try would repeat the first.
  if (status != status::success && grouped.accessGroup) {
    status = keyring->add(keyQuery(tag), item);
    if (status == status::duplicateItem) status = keyring->replace(keyQuery(tag), item);
  }
  if (status != status::success) {
    return std::unexpected(DeviceKeyError::keyCreation("keyring status " + std::to_string(status)));
  }
  auto publicKey = key->publicKey();
  if (!publicKey) return std::unexpected(DeviceKeyError::keyCreation(publicKey.error()));
  return std::make_shared<KeychainDeviceKey>(deviceID, std::move(*publicKey),
                                             std::make_shared<const P256Key>(std::move(*key)), tag,
                                             accessGroup, keyring);
}

// Has three outcomes: a key, a null pointer when there is no usable one, which makes
// loadOrCreate() create one, or an error. A failed read must stay an error, because treating it as
// "none" would overwrite a key that may still be there.
std::expected<std::shared_ptr<KeychainDeviceKey>, DeviceKeyError> findKey(
    const std::string& tag, const std::optional<std::string>& accessGroup,
    const std::shared_ptr<Keyring>& keyring) {
  const auto data = withAccessGroupFallback(
      keyQuery(tag), accessGroup, [&](const KeychainQuery& q) { return keyring->read(q); });
  if (!data) {
    if (data.error() == status::itemNotFound) return nullptr;
    return std::unexpected(DeviceKeyError::keychain(data.error()));
  }
  const auto newline = std::find(data->begin(), data->end(), '\n');
  if (newline == data->end()) return nullptr;  // not a key item: left alone
  const std::string label(data->begin(), newline);
  auto key =
      P256Key::fromPKCS8(std::span(data->data(), data->size())
                             .subspan(static_cast<std::size_t>(newline - data->begin()) + 1));
  if (!key) return nullptr;
  // The length check allows only the hyphenated form: 32 hex digits and 4 hyphens.
  if (!nb_base::Uuid::parse(label) || label.size() != 36) {
    // A key without a usable device ID: gone, and a new one takes its place.
    keychainDelete(*keyring, keyQuery(tag), accessGroup);
    return nullptr;
  }
  auto publicKey = key->publicKey();
  if (!publicKey) return std::unexpected(DeviceKeyError::keyCreation(publicKey.error()));
  return std::make_shared<KeychainDeviceKey>(label, std::move(*publicKey),
                                             std::make_shared<const P256Key>(std::move(*key)), tag,
                                             accessGroup, keyring);
}

std::expected<Bytes, DeviceKeyError> signWith(const P256Key& key,
                                              std::span<const std::uint8_t> message) {
  auto der = key.signDER(message);
  if (!der) return std::unexpected(DeviceKeyError::signing(der.error()));
  // 32 is the size of a P-256 scalar, so the result is r and s side by side in 64 bytes.
  return ECDSASignature::raw(*der, 32);
}

}  // namespace

// Load, create and delete all build their query here, so they address the same item for a tag.
KeychainQuery keyQuery(const std::string& tag) {
  return {ItemClass::key, tag, {}, std::nullopt};
}

KeychainDeviceKey::KeychainDeviceKey(std::string deviceID, Bytes publicKey,
                                     std::shared_ptr<const detail::P256Key> key, std::string tag,
                                     std::optional<std::string> accessGroup,
                                     std::shared_ptr<Keyring> keyring)
    : deviceID_(std::move(deviceID)),
      publicKey_(std::move(publicKey)),
      privateKey_(std::move(key)),
      tag_(std::move(tag)),
      accessGroup_(std::move(accessGroup)),
      keyring_(std::move(keyring)) {}

std::expected<std::shared_ptr<KeychainDeviceKey>, DeviceKeyError> KeychainDeviceKey::loadOrCreate(
    std::string tag, std::optional<std::string> accessGroup, std::shared_ptr<Keyring> keyring) {
  auto found = findKey(tag, accessGroup, keyring);
  if (!found) return std::unexpected(found.error());
  // A null pointer inside a successful result means "none found", which is different from the
  // error case above.
  if (*found) return *found;
  return createKey(tag, accessGroup, keyring);
}

OSStatus KeychainDeviceKey::deleteKey(const std::string& tag,
                                      const std::optional<std::string>& accessGroup,
                                      Keyring& keyring) {
  return keychainDelete(keyring, keyQuery(tag), accessGroup);
}

std::expected<Bytes, DeviceKeyError> KeychainDeviceKey::sign(
    std::span<const std::uint8_t> message) const {
  // Signs with the key held in memory; the keyring is not read again.
  return signWith(*privateKey_, message);
}

std::expected<std::shared_ptr<nb_kit::DeviceKey>, DeviceKeyError> KeychainDeviceKey::replacement()
    const {
  // The old item goes before a new one is made. Having nothing to delete is fine, but any other
  // status stops here, before a new key is generated. This object keeps its own key in memory
  // either way.
  const OSStatus status = keychainDelete(*keyring_, keyQuery(tag_), accessGroup_);
  if (status != status::success && status != status::itemNotFound) {
    return std::unexpected(DeviceKeyError::keychain(status));
  }
  auto created = createKey(tag_, accessGroup_, keyring_);
  if (!created) return std::unexpected(created.error());
  // Unwrapped and returned again because the declared result holds the base type,
  // nb_kit::DeviceKey.
  return *created;
}

// ---- the in-memory key ----

EphemeralDeviceKey::EphemeralDeviceKey(std::string deviceID) : deviceID_(std::move(deviceID)) {
  auto key = P256Key::generate();
  // A constructor has no error result to return, so failure ends the process.
  if (!key) qFatal("P-256 key generation failed");
  // Read before the key is moved into key_ on the next line; afterwards the local no longer holds
  // it.
  publicKey_ = key->publicKey().value_or(Bytes{});
  key_ = std::make_shared<const P256Key>(std::move(*key));
}

std::expected<Bytes, DeviceKeyError> EphemeralDeviceKey::sign(
    std::span<const std::uint8_t> message) const {
  return signWith(*key_, message);
}

std::expected<std::shared_ptr<nb_kit::DeviceKey>, DeviceKeyError> EphemeralDeviceKey::replacement()
    const {
  // A fresh ID and a fresh key; nothing has to be deleted because nothing was stored.
  return std::make_shared<EphemeralDeviceKey>(newDeviceID());
}

}  // namespace nb_kit_platform
