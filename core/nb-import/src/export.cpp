/*
 * Writes items into a passphrase-encrypted file and reads them back. On the way out the items
 * become a JSON document, which is padded and sealed behind a cleartext header holding the key
 * derivation cost, salt and nonce. On the way in, read_header checks that header, derive_key
 * rebuilds the key from it, and open_document decrypts, unpads and parses. Both directions pass
 * the cost through check_kdf_params before deriving a key. The functions that take a ready key
 * leave it to the caller to supply one that belongs to the header.
 */
#include "nb_import/export.hpp"

#include <sodium.h>

#include <algorithm>

#include "nb_base/hash.hpp"
#include "nb_base/json.hpp"
#include "nb_base/random.hpp"
#include "nb_base/unicode.hpp"
#include "nb_crypto/aead.hpp"
#include "nb_crypto/argon2id.hpp"
#include "nb_crypto/kdf.hpp"

namespace nb_import::export_file {
namespace {

constexpr std::string_view kMagic = "NBEX";
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kAlgorithm = 1;  // Argon2id key, XChaCha20-Poly1305
// The header holds the magic at 0, version at 4, algorithm at 5, three 32-bit cost values at 6, 10
// and 14, the 16-byte salt at 18 and the 24-byte nonce at 34. Moving any of them makes existing
// files unreadable.
constexpr std::size_t kSaltAt = 18;
constexpr std::size_t kNonceAt = 34;
static_assert(kNonceAt + 24 == kHeaderSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagSize);

// Reads little-endian whatever the machine's own order: 00 00 01 00 gives 65536. The casts come
// before the shifts because a byte would otherwise be promoted to signed int. The caller makes
// sure that four bytes are there.
std::uint32_t read_u32(nb_base::ByteView data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
         static_cast<std::uint32_t>(data[at + 2]) << 16 |
         static_cast<std::uint32_t>(data[at + 3]) << 24;
}

void write_u32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

}  // namespace nb_import::export_file

// Maps the JSON keys that write_document emits to Document's members. The specialization has to be
// declared before read_document uses it.
template <>
struct nb_base::json::Record<nb_import::export_file::Document> {
  static constexpr std::string_view name = "DocIn";
  static constexpr bool object_only = true;
  static void fields(Fields<nb_import::export_file::Document>& f) {
    using nb_import::export_file::Document;
    f.field("format", &Document::format);
    f.field("version", &Document::version);
    f.field("items", &Document::items);
  }
};

namespace nb_import::export_file {

// Limits are inclusive at both ends, with a minimum of 65536 KiB and three passes. When reading,
// these values come from the file before its tag can be verified, so the maximum bounds the memory
// and time spent on them.
std::expected<void, ImportError> check_kdf_params(const ExportCost& cost) {
  if (cost.m_kib < 65536 || cost.t < 3 || cost.p == 0)
    return std::unexpected(ImportError::unsupported("KDF parameters below the minimum"));
  if (cost.m_kib > nb_crypto::kMaxKdfMemoryKib || cost.t > nb_crypto::kMaxKdfPasses ||
      cost.p > nb_crypto::kMaxKdfLanes)
    return std::unexpected(ImportError::unsupported("KDF parameters above the allowed maximum"));
  return {};
}

std::expected<Key, ImportError> derive_key(std::string_view passphrase,
                                           std::span<const std::uint8_t, 16> salt,
                                           const ExportCost& cost) {
  // Trimming and NFKD make the key independent of how the passphrase was typed: an accented letter
  // gives the same bytes whether entered as one character or as letter plus accent. Changing this
  // step would lock out existing files.
  const auto normalised = nb_base::nfkd(nb_base::trim_white_space(passphrase));
  if (!normalised) return std::unexpected(ImportError::crypto());
  Key key;
  if (!nb_crypto::argon2id(key.span(), normalised->bytes(), salt, cost.m_kib, cost.t, cost.p))
    return std::unexpected(ImportError::crypto());
  return key;
}

nb_base::SecretString write_document(std::span<const nb_model::Item> items,
                                     std::int64_t exported_at) {
  nb_base::json::Writer w;
  w.begin_object();
  w.key("format");
  w.string(kFormatName);
  w.key("version");
  // This is the version of the JSON document, separate from kVersion in the file header.
  // open_document accepts only 1.
  w.number(std::uint64_t{1});
  w.key("exported_at");
  w.number(exported_at);
  w.key("items");
  w.begin_array();
  for (const auto& item : items)
    nb_base::json::write(w, item);
  w.end_array();
  w.end_object();
  return w.take_secret();
}

std::expected<Document, ImportError> read_document(std::string_view text) {
  auto doc = nb_base::json::read<Document>(text);
  if (!doc)
    return std::unexpected(ImportError::malformed("export JSON: " + doc.error().to_string()));
  return std::move(*doc);
}

// The key must have been derived from this header's salt and cost, or decrypt will not arrive at
// it again. A nonce must not be used twice with the same key.
std::expected<nb_base::Bytes, ImportError> seal_document(std::span<const nb_model::Item> items,
                                                         std::int64_t exported_at,
                                                         const Header& header, const Key& key) {
  const nb_base::SecretString document = write_document(items, exported_at);
  return seal_text(document.view(), header, key);
}

std::expected<nb_base::Bytes, ImportError> seal_text(std::string_view document,
                                                     const Header& header, const Key& key) {
  auto padded = nb_crypto::pad(nb_base::as_bytes(document));
  if (!padded) return std::unexpected(ImportError::crypto());
  // Sized exactly for header, padded text and tag, so the cipher writes straight into its final
  // place.
  nb_base::Bytes file(kHeaderSize + padded->size() + kTagSize);
  std::copy(kMagic.begin(), kMagic.end(), file.begin());
  file[4] = kVersion;
  file[5] = kAlgorithm;
  write_u32(&file[6], header.cost.m_kib);
  write_u32(&file[10], header.cost.t);
  write_u32(&file[14], header.cost.p);
  std::copy(header.salt.begin(), header.salt.end(), file.begin() + kSaltAt);
  std::copy(header.nonce.begin(), header.nonce.end(), file.begin() + kNonceAt);
  unsigned long long sealed = 0;
  // The header bytes already in the file are passed as additional data, so they must be complete
  // by now. The tag covers them, and a later change to any of them makes decryption fail.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(file.data() + kHeaderSize, &sealed, padded->data(),
                                                 padded->size(), file.data(), kHeaderSize, nullptr,
                                                 header.nonce.data(), key.data()) != 0)
    return std::unexpected(ImportError::crypto());
  return file;
}

std::expected<nb_base::Bytes, ImportError> encrypt_with_cost(std::span<const nb_model::Item> items,
                                                             std::string_view passphrase,
                                                             std::int64_t exported_at,
                                                             const ExportCost& cost) {
  // Counts Unicode scalars, not bytes, after the same trimming that derive_key applies, so
  // surrounding spaces don't help to reach the minimum. The length is checked only when writing.
  if (nb_base::scalar_count(nb_base::trim_white_space(passphrase)) < kMinPassphrase)
    return std::unexpected(ImportError::passphrase_too_short(kMinPassphrase));
  if (auto ok = check_kdf_params(cost); !ok) return std::unexpected(std::move(ok.error()));
  Header header;
  header.cost = cost;
  // A new salt and nonce for each export give a different key and ciphertext even when passphrase
  // and items are the same.
  nb_base::random_bytes(header.salt);
  nb_base::random_bytes(header.nonce);
  const auto key = derive_key(passphrase, header.salt, cost);
  if (!key) return std::unexpected(key.error());
  return seal_document(items, exported_at, header, *key);
}

std::expected<nb_base::Bytes, ImportError> encrypt(std::span<const nb_model::Item> items,
                                                   std::string_view passphrase,
                                                   std::int64_t exported_at) {
  return encrypt_with_cost(items, passphrase, exported_at, ExportCost{});
}

std::expected<Header, ImportError> read_header(nb_base::ByteView data) {
  // The size is tested first because the reads below use fixed offsets without checks of their
  // own.
  if (data.size() < kMinFileSize || !std::equal(kMagic.begin(), kMagic.end(), data.begin()))
    return std::unexpected(ImportError::malformed("not a Nimbrale encrypted export"));
  if (data[4] != kVersion || data[5] != kAlgorithm)
    return std::unexpected(ImportError::unsupported("export version " + std::to_string(data[4]) +
                                                    " / alg " + std::to_string(data[5])));
  Header header;
  header.cost = {read_u32(data, 6), read_u32(data, 10), read_u32(data, 14)};
  // Fails before the caller spends time on a key with a cost outside the limits.
  if (auto ok = check_kdf_params(header.cost); !ok) return std::unexpected(std::move(ok.error()));
  std::copy_n(data.begin() + kSaltAt, header.salt.size(), header.salt.begin());
  std::copy_n(data.begin() + kNonceAt, header.nonce.size(), header.nonce.begin());
  return header;
}

std::expected<std::vector<nb_model::Item>, ImportError> open_document(nb_base::ByteView data,
                                                                      const Key& key) {
  if (data.size() < kMinFileSize)
    return std::unexpected(ImportError::malformed("not a Nimbrale encrypted export"));
  nb_base::SecretBytes document;
  {
    // The size check above keeps the subtraction from wrapping. The inner block ends the life of
    // this buffer before the JSON is parsed.
    nb_base::SecretBytes padded(data.size() - kMinFileSize);
    unsigned long long opened = 0;
    // A wrong key and altered bytes both show up as a tag mismatch and can't be told apart, so
    // they share one error.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            padded.data(), &opened, nullptr, data.data() + kHeaderSize, data.size() - kHeaderSize,
            data.data(), kHeaderSize, data.data() + kNonceAt, key.data()) != 0)
      return std::unexpected(ImportError::wrong_passphrase());
    auto unpadded = nb_crypto::unpad(padded);
    if (!unpadded) return std::unexpected(ImportError::malformed("export padding"));
    document = std::move(*unpadded);
  }
  // The parser gets a view into document, which therefore has to outlive the call.
  auto doc = read_document({reinterpret_cast<const char*>(document.data()), document.size()});
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (doc->format != kFormatName || doc->version != 1)
    return std::unexpected(
        ImportError::unsupported(doc->format + " version " + std::to_string(doc->version)));
  return std::move(doc->items);
}

std::expected<std::vector<nb_model::Item>, ImportError> decrypt(nb_base::ByteView data,
                                                                std::string_view passphrase) {
  // The header comes first because the salt and cost needed for the key are stored in it.
  const auto header = read_header(data);
  if (!header) return std::unexpected(header.error());
  const auto key = derive_key(passphrase, header->salt, header->cost);
  if (!key) return std::unexpected(key.error());
  return open_document(data, *key);
}

}  // namespace nb_import::export_file
