/*
 * Writes and reads the encrypted export. sealExport turns rows into JSON, derives a key from the
 * passphrase and a fresh salt, and puts the ciphertext after magic, salt and nonce; openExport
 * cuts the same layout apart and returns login items. Both sides share deriveKey, the size
 * constants and the magic as associated data, so a change to one of these makes existing files
 * unreadable.
 */
#include "import_formats.hpp"

#include <sodium.h>

#include <array>
#include <nlohmann/json.hpp>

#include "csv.hpp"
#include "draw.hpp"
#include "nb_base/hash.hpp"
#include "nb_crypto/argon2id.hpp"

namespace nb_kit_memory {
namespace {

constexpr std::string_view kMagic = "NBEX";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// Argon2id at the smallest cost commonly advised for interactive use.
constexpr std::uint32_t kArgonMemoryKiB = 19 * 1024;
// The file does not record the Argon2 cost, so openExport can only repeat the values used when
// sealing.
constexpr std::uint32_t kArgonPasses = 2;
constexpr std::uint32_t kArgonLanes = 1;

using Key = nb_base::SecretArray<kKeySize>;

std::expected<Key, ExportError> deriveKey(std::string_view passphrase,
                                          std::span<const std::uint8_t> salt) {
  Key key;
  if (!nb_crypto::argon2id(key.span(), nb_base::as_bytes(passphrase), salt, kArgonMemoryKiB,
                           kArgonPasses, kArgonLanes))
    return std::unexpected(ExportError::badPassphrase);
  return key;
}

std::span<const std::uint8_t> magicBytes() {
  return nb_base::as_bytes(kMagic);
}

}  // namespace

nb_kit::Bytes sealExport(const std::vector<ExportRow>& rows, std::string_view passphrase,
                         const MockEnvironment& environment) {
  nlohmann::json document = {{"items", nlohmann::json::array()}};
  for (const auto& row : rows) {
    document["items"].push_back({{"title", row.title},
                                 {"url", row.url},
                                 {"username", row.username},
                                 {"password", std::string(row.password.view())}});
  }
  // Texts that are not UTF-8 are written with U+FFFD rather than refused.
  const std::string json = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  nb_kit::Bytes out(magicBytes().begin(), magicBytes().end());
  // Salt and nonce come from one draw of 16 + 24 bytes and are split below. Both are new for each
  // export, so the same rows and passphrase give a different file.
  std::array<std::uint8_t, kSaltSize + kNonceSize> head{};
  drawOrAbort(environment, head);
  out.insert(out.end(), head.begin(), head.end());
  const auto salt = std::span(head).first(kSaltSize);
  const auto nonce = std::span(head).subspan(kSaltSize);
  auto key = deriveKey(passphrase, salt);
  if (!key) std::abort();  // fixed parameters libargon2 always takes

  const std::size_t sealedAt = out.size();
  // The ciphertext is as long as the JSON plus a 16-byte tag: 100 bytes of JSON make a file of 44
  // + 100 + 16 = 160 bytes.
  out.resize(sealedAt + json.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long sealedSize = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out.data() + sealedAt, &sealedSize, reinterpret_cast<const unsigned char*>(json.data()),
      json.size(), magicBytes().data(), magicBytes().size(), nullptr, nonce.data(), key->data());
  out.resize(sealedAt + sealedSize);
  return out;
}

std::expected<std::vector<nb_kit::ItemDetail>, ExportError> openExport(
    std::span<const std::uint8_t> data, std::string_view passphrase, nb_kit::Date now) {
  const std::size_t headSize = kMagic.size() + kSaltSize + kNonceSize;
  // The size test comes first because the comparison reads four bytes of data.
  if (data.size() < headSize || !std::equal(kMagic.begin(), kMagic.end(), data.begin()))
    return std::unexpected(ExportError::notAnExport);
  const auto salt = data.subspan(kMagic.size(), kSaltSize);
  const auto nonce = data.subspan(kMagic.size() + kSaltSize, kNonceSize);
  const auto sealed = data.subspan(headSize);
  // Besides reporting a cut-off file, this keeps the subtraction that sizes the plaintext buffer
  // from wrapping.
  if (sealed.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES)
    return std::unexpected(ExportError::badPassphrase);
  auto key = deriveKey(passphrase, salt);
  if (!key) return std::unexpected(key.error());

  nb_kit::SecretBytes plain(sealed.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long plainSize = 0;
  // Decryption checks the tag, so a wrong passphrase and a changed salt, nonce or ciphertext end
  // in the same error.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          plain.data(), &plainSize, nullptr, sealed.data(), sealed.size(), magicBytes().data(),
          magicBytes().size(), nonce.data(), key->data()) != 0)
    return std::unexpected(ExportError::badPassphrase);

  // With exceptions off, a parse error gives a discarded value, which fails the is_object test
  // below.
  const auto document = nlohmann::json::parse(plain.begin(), plain.begin() + plainSize, nullptr,
                                              /*allow_exceptions=*/false);
  if (!document.is_object() || !document.contains("items") || !document["items"].is_array())
    return std::unexpected(ExportError::notAnExport);
  std::vector<nb_kit::ItemDetail> items;
  for (const auto& row : document["items"]) {
    if (!row.is_object()) return std::unexpected(ExportError::notAnExport);
    // Unknown names are checked too. After this loop the get<std::string> below cannot meet
    // another type and throw.
    for (const auto& [name, value] : row.items()) {
      if (!value.is_string()) return std::unexpected(ExportError::notAnExport);
    }
    auto text = [&row](const char* name) -> std::optional<std::string> {
      const auto found = row.find(name);
      if (found == row.end()) return std::nullopt;
      return found->get<std::string>();
    };
    nb_kit::ItemDetail item = importedLogin(now);
    item.title = text("title").value_or("");
    // sealExport writes all four columns, so an empty username or url stands for an unset one
    // here, whereas an empty password is kept as an empty password.
    if (auto u = text("username"); u && !u->empty()) item.username = std::move(*u);
    if (auto p = text("password")) item.password = nb_kit::SecretString(*p);
    if (auto link = text("url"); link && !link->empty()) item.urls = {std::move(*link)};
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace nb_kit_memory
