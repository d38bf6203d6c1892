// The signed manifest of a vault: which item records, at which revisions and by content hash,
// the vault held when a device published it, chained to the manifest before it. The body is a
// canonical CBOR map written by hand, so that its bytes are canonical by construction.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "nb_base/uuid.hpp"
#include "nb_crypto/keys.hpp"
#include "nb_proto/envelope.hpp"
#include "nb_proto/records.hpp"

namespace nb_engine {

using Hash = std::array<std::uint8_t, 32>;

struct ManifestError {
  enum class Kind : std::uint8_t {
    NotCanonical,
    BadSignature,
    WrongVault,
    Rollback,
    Fork,
    BrokenChain,
    MerkleMismatch,
    Vanished,
  };
  Kind kind = Kind::NotCanonical;
  std::uint64_t version = 0;    // Rollback and Fork
  std::uint64_t last_seen = 0;  // Rollback

  static ManifestError rollback(std::uint64_t version, std::uint64_t last_seen) {
    return {Kind::Rollback, version, last_seen};
  }
  static ManifestError fork(std::uint64_t version) { return {Kind::Fork, version, 0}; }
  // e.g. "manifest version 3 is older than the last seen 5 (rollback)"
  std::string to_string() const;
  friend bool operator==(const ManifestError&, const ManifestError&) = default;
};

struct ManifestBody {
  Hash prev{};   // manifest_hash of the previous body; zeros in a vault's first manifest
  Hash items{};  // merkle_root over the vault's records
  std::uint64_t version = 0;
  nb_base::Uuid vault_id;
  nb_base::Uuid device_id;  // the publisher
  std::uint64_t created_at = 0;
  std::uint64_t head_revision = 0;  // the revision the publisher had pulled to

  // The canonical encoding: a map of the seven fields, keys in length-first order, every head
  // in its shortest form (169 to 193 bytes).
  std::vector<std::uint8_t> encode() const;
  // The strict decoder: only the exact bytes that encode() gives for some body are accepted;
  // every failure is NotCanonical.
  static std::expected<ManifestBody, ManifestError> decode(std::span<const std::uint8_t> bytes);
  // The encoding with the account's Ed25519 signature over it.
  nb_proto::Manifest sign(const nb_crypto::AccountKeyset& keyset) const;

  friend bool operator==(const ManifestBody&, const ManifestBody&) = default;
};

// One server record as the Merkle tree sees it.
struct ManifestEntry {
  nb_base::Uuid item_id;
  std::uint64_t revision = 0;
  Hash content_hash{};
};

// Checks, in this order: a 64-byte signature that verifies under `sig_pk` (else BadSignature),
// a canonical body (NotCanonical), the expected vault (WrongVault) and the record's version
// equal to the body's (NotCanonical).
std::expected<ManifestBody, ManifestError> verify(std::span<const std::uint8_t> sig_pk,
                                                  const nb_proto::Manifest& manifest,
                                                  const nb_base::Uuid& vault_id);

// The canonical CBOR map of one envelope: "n" and "enc" only when not empty.
std::vector<std::uint8_t> envelope_cbor(const nb_proto::Envelope& envelope);

// BLAKE3 over the record's two envelopes (an empty array when either is absent); the id,
// revision, flag and writer do not enter it.
Hash content_hash(const nb_proto::ItemRecord& record);

// The root of the tree over the entries sorted by item id: 32 zero bytes for none.
Hash merkle_root(std::vector<ManifestEntry> entries);

// BLAKE3 of the bytes; over an encoded body it chains manifests.
Hash manifest_hash(std::span<const std::uint8_t> bytes);

}  // namespace nb_engine
