/*
 * Turns a vault's manifest into signed canonical CBOR and back, and computes the Merkle root that
 * a manifest commits to. Outgoing, `sign` encodes the body and signs exactly those bytes;
 * incoming, `verify` checks the signature over the received bytes, then decodes them and compares
 * vault and version. Record contents reach the root in steps: envelopes to CBOR, CBOR to a content
 * hash, content hash with id and revision to a leaf, leaves to a root. The byte layouts must agree
 * on every device, since one changed byte gives another hash and another signature.
 */
#include "nb_engine/manifest.hpp"

#include <algorithm>

#include "cbor.hpp"
#include "merkle.hpp"
#include "nb_base/blake3.hpp"

namespace nb_engine {
namespace {

using cbor::Major;

// No canonical body is longer; anything longer is refused before it is parsed.
constexpr std::size_t kMaxBody = 193;
// Just above the 193-byte maximum, so encoding a body never has to grow the buffer.
constexpr std::size_t kBodyReserve = 200;

// Domain bytes of the tree: a leaf, an inner node.
constexpr std::uint8_t kLeaf = 0x00, kNode = 0x01;

// A map's items lie flat as key, value, key, value, so the search goes in steps of two. The first
// match wins; a repeated key is not noticed here but by the re-encoding in `decode`.
const cbor::Item* field(const cbor::Item& map, std::string_view name) {
  for (std::size_t i = 0; i + 1 < map.items.size(); i += 2) {
    const cbor::Item& key = map.items[i];
    if (key.major == Major::text_string &&
        std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()) ==
            name) {
      return &map.items[i + 1];
    }
  }
  return nullptr;
}

// The length must match exactly, so a hash of 31 or 33 bytes is refused, not padded or cut. `out`
// is left as it was on failure.
template <std::size_t N>
bool take_bytes(const cbor::Item& map, std::string_view name, std::array<std::uint8_t, N>& out) {
  const cbor::Item* v = field(map, name);
  if (!v || v->major != Major::byte_string || v->bytes.size() != N) return false;
  std::copy(v->bytes.begin(), v->bytes.end(), out.begin());
  return true;
}

bool take_uint(const cbor::Item& map, std::string_view name, std::uint64_t& out) {
  const cbor::Item* v = field(map, name);
  if (!v || v->major != Major::unsigned_integer) return false;
  out = v->argument;
  return true;
}

}  // namespace

std::string ManifestError::to_string() const {
  switch (kind) {
    case Kind::NotCanonical:
      return "manifest is not canonical CBOR or has the wrong shape";
    case Kind::BadSignature:
      return "manifest signature is invalid";
    case Kind::WrongVault:
      return "manifest belongs to another vault";
    case Kind::Rollback:
      return "manifest version " + std::to_string(version) + " is older than the last seen " +
             std::to_string(last_seen) + " (rollback)";
    case Kind::Fork:
      return "manifest version " + std::to_string(version) +
             " differs from the one seen before (fork)";
    case Kind::BrokenChain:
      return "manifest prev hash does not chain to the last seen manifest";
    case Kind::MerkleMismatch:
      return "manifest Merkle root does not match the items the server sent";
    case Kind::Vanished:
      return "server has no manifest but one was seen before";
  }
  return {};
}

// Keys go out shortest first, from `prev` (4 letters) to `head_revision` (13), which is canonical
// map order here. The order and the count of 7 belong to the signed format: `decode` compares its
// input with this output, so a change makes existing manifests unreadable. With every integer at
// its longest the result is 193 bytes.
std::vector<std::uint8_t> ManifestBody::encode() const {
  std::vector<std::uint8_t> out;
  out.reserve(kBodyReserve);
  cbor::head(out, Major::map, 7);
  cbor::text_string(out, "prev");
  cbor::byte_string(out, prev);
  cbor::text_string(out, "items");
  cbor::byte_string(out, items);
  cbor::text_string(out, "version");
  cbor::unsigned_integer(out, version);
  cbor::text_string(out, "vault_id");
  cbor::byte_string(out, vault_id.bytes);
  cbor::text_string(out, "device_id");
  cbor::byte_string(out, device_id.bytes);
  cbor::text_string(out, "created_at");
  cbor::unsigned_integer(out, created_at);
  cbor::text_string(out, "head_revision");
  cbor::unsigned_integer(out, head_revision);
  return out;
}

// Reads the fields by name in whatever order they stand, then leaves strictness to the final
// comparison with `encode`. One error kind covers bad CBOR, missing fields and wrong lengths
// alike.
std::expected<ManifestBody, ManifestError> ManifestBody::decode(
    std::span<const std::uint8_t> bytes) {
  const auto refused = std::unexpected(ManifestError{ManifestError::Kind::NotCanonical});
  if (bytes.size() > kMaxBody) return refused;
  const auto map = cbor::read(bytes);
  if (!map || map->major != Major::map) return refused;
  ManifestBody body;
  if (!take_bytes(*map, "vault_id", body.vault_id.bytes) ||
      !take_uint(*map, "version", body.version) ||
      !take_uint(*map, "head_revision", body.head_revision) ||
      !take_bytes(*map, "items", body.items) || !take_bytes(*map, "prev", body.prev) ||
      !take_bytes(*map, "device_id", body.device_id.bytes) ||
      !take_uint(*map, "created_at", body.created_at)) {
    return refused;
  }
  // Extra or repeated keys, another order, longer heads and the like all differ here.
  const auto again = body.encode();
  if (!std::ranges::equal(again, bytes)) return refused;
  return body;
}

// Only the body is signed. The version beside it is a plain copy outside the signature, which is
// why `verify` compares the two.
nb_proto::Manifest ManifestBody::sign(const nb_crypto::AccountKeyset& keyset) const {
  nb_proto::Manifest m;
  m.version = version;
  m.body = encode();
  const auto signature = keyset.sign(m.body);
  m.signature.assign(signature.begin(), signature.end());
  return m;
}

std::expected<ManifestBody, ManifestError> verify(std::span<const std::uint8_t> sig_pk,
                                                  const nb_proto::Manifest& manifest,
                                                  const nb_base::Uuid& vault_id) {
  using Kind = ManifestError::Kind;
  // The signature is settled before anything is parsed, so the CBOR reader sees only bytes signed
  // by the account's key.
  if (manifest.signature.size() != 64) return std::unexpected(ManifestError{Kind::BadSignature});
  if (!nb_crypto::verify_signature(sig_pk, manifest.body, manifest.signature)) {
    return std::unexpected(ManifestError{Kind::BadSignature});
  }
  auto body = ManifestBody::decode(manifest.body);
  if (!body) return body;
  // A valid signature proves the account but not the vault: a manifest of another vault under the
  // same key gets this far and is stopped here.
  if (body->vault_id != vault_id) return std::unexpected(ManifestError{Kind::WrongVault});
  if (body->version != manifest.version) return std::unexpected(ManifestError{Kind::NotCanonical});
  return body;
}

// Key order is again by length, then by letter: n, v, ct, alg, enc, kid. These bytes feed
// `content_hash`, so reordering them would change every root.
std::vector<std::uint8_t> envelope_cbor(const nb_proto::Envelope& e) {
  std::vector<std::uint8_t> out;
  out.reserve(e.ct.size() + 96);
  // The head announces the number of pairs, so it must count the optional fields by the same tests
  // that write them below. With `n` present and `enc` empty it is 5.
  cbor::head(out, Major::map, 4 + (e.n.empty() ? 0 : 1) + (e.enc.empty() ? 0 : 1));
  if (!e.n.empty()) {
    cbor::text_string(out, "n");
    cbor::byte_string(out, e.n);
  }
  cbor::text_string(out, "v");
  cbor::unsigned_integer(out, e.v);
  cbor::text_string(out, "ct");
  cbor::byte_string(out, e.ct);
  cbor::text_string(out, "alg");
  cbor::text_string(out, e.alg == nb_proto::Alg::Xc20p ? "xc20p" : "hpke-x25519-chacha");
  if (!e.enc.empty()) {
    cbor::text_string(out, "enc");
    cbor::byte_string(out, e.enc);
  }
  cbor::text_string(out, "kid");
  cbor::byte_string(out, e.kid.bytes);
  return out;
}

// A record without both envelopes hashes as an empty CBOR array (0x80), one with both as an array
// of two (0x82), so the two cases never feed the same input. The revision and the deleted flag are
// not part of this hash.
Hash content_hash(const nb_proto::ItemRecord& record) {
  if (!record.wrapped_item_key || !record.payload) {
    const std::uint8_t empty_array = 0x80;
    return nb_base::blake3({&empty_array, 1});
  }
  std::vector<std::uint8_t> input{0x82};  // an array of the two envelopes
  const auto key = envelope_cbor(*record.wrapped_item_key);
  const auto payload = envelope_cbor(*record.payload);
  input.reserve(1 + key.size() + payload.size());
  input.insert(input.end(), key.begin(), key.end());
  input.insert(input.end(), payload.begin(), payload.end());
  return nb_base::blake3(input);
}

// The 57 bytes are 1 for the domain, 16 for the id, 8 for the revision and 32 for the content
// hash. Revision 258 fills bytes 17 to 24 with six zeros, then 1 and 2.
Hash detail::merkle_leaf(const ManifestEntry& e) {
  std::array<std::uint8_t, 57> leaf;
  leaf[0] = kLeaf;
  std::copy(e.item_id.bytes.begin(), e.item_id.bytes.end(), leaf.begin() + 1);
  for (int i = 0; i < 8; ++i)
    leaf[17 + i] = static_cast<std::uint8_t>(e.revision >> (56 - 8 * i));
  std::copy(e.content_hash.begin(), e.content_hash.end(), leaf.begin() + 25);
  return nb_base::blake3(leaf);
}

// Left and right are not interchangeable. The leading domain byte keeps an inner node from being
// read as a leaf.
Hash detail::merkle_node(const Hash& left, const Hash& right) {
  std::array<std::uint8_t, 65> node;
  node[0] = kNode;
  std::copy(left.begin(), left.end(), node.begin() + 1);
  std::copy(right.begin(), right.end(), node.begin() + 33);
  return nb_base::blake3(node);
}

// Entries are sorted by id first, so the root does not depend on the order the store lists them
// in. No entries give a value-initialised hash without hashing anything.
Hash merkle_root(std::vector<ManifestEntry> entries) {
  if (entries.empty()) return Hash{};
  std::ranges::stable_sort(entries, {}, &ManifestEntry::item_id);

  std::vector<Hash> level;
  level.reserve(entries.size());
  for (const auto& e : entries)
    level.push_back(detail::merkle_leaf(e));

  // Each round halves the level, rounding up: five leaves become 3, then 2, then 1. The fifth leaf
  // is carried up twice and paired only in the last round. A single leaf is its own root.
  while (level.size() > 1) {
    std::vector<Hash> next;
    next.reserve((level.size() + 1) / 2);
    for (std::size_t i = 0; i + 1 < level.size(); i += 2)
      next.push_back(detail::merkle_node(level[i], level[i + 1]));
    if (level.size() % 2 == 1) next.push_back(level.back());  // carried up unchanged
    level = std::move(next);
  }
  return level.front();
}

Hash manifest_hash(std::span<const std::uint8_t> bytes) {
  return nb_base::blake3(bytes);
}

}  // namespace nb_engine
