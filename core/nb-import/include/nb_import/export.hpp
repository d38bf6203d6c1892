// The encrypted export file: a passphrase-protected copy of items that opens on any device.
//
//   "NBEX" | version 1 | alg 1 | m_kib u32 LE | t u32 LE | p u32 LE | salt 16 | nonce 24 |
//   XChaCha20-Poly1305(key = Argon2id(NFKD(trim(passphrase)), salt), pad(document)), aad = header
//
// The document is compact JSON: {"format":"nimbrale-export","version":1,"exported_at":…,
// "items":[item JSON…]}.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/codec.hpp"
#include "nb_base/secret.hpp"
#include "nb_import/import.hpp"
#include "nb_model/item.hpp"

// ("export" is a keyword, hence the name.)
namespace nb_import::export_file {

inline constexpr std::size_t kHeaderSize = 58;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kMinFileSize = kHeaderSize + kTagSize;
inline constexpr std::size_t kMinPassphrase = 10;  // Unicode scalar values, after trimming
inline constexpr std::string_view kFormatName = "nimbrale-export";

// Argon2id cost. Bounds, on writing and reading alike: m_kib 65,536..1,048,576, t 3..10, p 1..16.
struct ExportCost {
  std::uint32_t m_kib = 65536;
  std::uint32_t t = 3;
  std::uint32_t p = 4;
  friend bool operator==(const ExportCost&, const ExportCost&) = default;
};

// Unsupported "KDF parameters below the minimum" / "KDF parameters above the allowed maximum".
std::expected<void, ImportError> check_kdf_params(const ExportCost& cost);

using Key = nb_base::SecretArray<32>;

// Argon2id over the passphrase trimmed of White_Space and in NFKD; Crypto when it fails. The
// normalised copy is wiped on every path.
std::expected<Key, ImportError> derive_key(std::string_view passphrase,
                                           std::span<const std::uint8_t, 16> salt,
                                           const ExportCost& cost);

std::expected<nb_base::Bytes, ImportError> encrypt(std::span<const nb_model::Item> items,
                                                   std::string_view passphrase,
                                                   std::int64_t exported_at);
std::expected<nb_base::Bytes, ImportError> encrypt_with_cost(std::span<const nb_model::Item> items,
                                                             std::string_view passphrase,
                                                             std::int64_t exported_at,
                                                             const ExportCost& cost);

// The items exactly as stored (ids and seq included). A wrong passphrase and a damaged file are
// both WrongPassphrase.
std::expected<std::vector<nb_model::Item>, ImportError> decrypt(nb_base::ByteView data,
                                                                std::string_view passphrase);

// ---- The steps around the key derivation, each usable alone ----

struct Header {
  ExportCost cost;
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 24> nonce{};
};

// The checks before the key derivation: size and magic (Malformed), version and algorithm
// (Unsupported), cost bounds (Unsupported).
std::expected<Header, ImportError> read_header(nb_base::ByteView data);

// The header followed by the sealed, padded document.
std::expected<nb_base::Bytes, ImportError> seal_document(std::span<const nb_model::Item> items,
                                                         std::int64_t exported_at,
                                                         const Header& header, const Key& key);
// The same for a document text as it stands.
std::expected<nb_base::Bytes, ImportError> seal_text(std::string_view document,
                                                     const Header& header, const Key& key);
// Opens what read_header accepted: WrongPassphrase, then Malformed "export padding", the
// document's errors, and Unsupported for another format or version.
std::expected<std::vector<nb_model::Item>, ImportError> open_document(nb_base::ByteView data,
                                                                      const Key& key);

// The document as read back; members other than these three are not looked at.
struct Document {
  std::string format;
  std::uint32_t version = 0;
  std::vector<nb_model::Item> items;
};

// The compact document text, items in the given order, in wiping storage.
nb_base::SecretString write_document(std::span<const nb_model::Item> items,
                                     std::int64_t exported_at);
// Reads a document text; Malformed "export JSON: " and the reader's text when it does not read.
// The format and version are not judged here.
std::expected<Document, ImportError> read_document(std::string_view text);

}  // namespace nb_import::export_file
