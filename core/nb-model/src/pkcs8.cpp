// PrivateKeyInfo (RFC 5208 section 5) holding an ECPrivateKey (RFC 5915 section 3), in DER
// (X.690 section 10). The scalar goes straight between the caller's buffer and the document: no
// copy of it is made on the heap.
#include "pkcs8.hpp"

#include <algorithm>

namespace nb_model::pkcs8 {
namespace {

using nb_base::ByteView;

// X.690 identifier octets of the types used here.
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kObjectIdentifier = 0x06;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kContext0 = 0xA0;  // [0], constructed
constexpr std::uint8_t kContext1 = 0xA1;  // [1], constructed

// RFC 5480 section 2.1.1: id-ecPublicKey and, section 2.1.1.1, secp256r1 (prime256v1).
constexpr std::array<std::uint8_t, 7> kIdEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::array<std::uint8_t, 8> kPrime256v1 = {0x2A, 0x86, 0x48, 0xCE,
                                                     0x3D, 0x03, 0x01, 0x07};

bool same(ByteView a, ByteView b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Reads one DER element after another from a buffer.
class Reader {
 public:
  explicit Reader(ByteView in) : in_(in) {}

  bool at_end() const { return in_.empty(); }
  bool next_is(std::uint8_t tag) const { return !in_.empty() && in_[0] == tag; }

  // The contents of the next element, which must have this tag. X.690 section 10.1: lengths
  // are definite and in the fewest octets.
  std::optional<ByteView> read(std::uint8_t tag) {
    if (in_.size() < 2 || in_[0] != tag) return std::nullopt;
    std::size_t length = in_[1];
    std::size_t header = 2;
    if (length & 0x80) {
      const std::size_t octets = length & 0x7F;
      if (octets == 0 || octets > 2 || in_.size() < 2 + octets || in_[2] == 0) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < octets; ++i)
        length = (length << 8) | in_[2 + i];
      if (length < 0x80) return std::nullopt;
      header += octets;
    }
    if (in_.size() - header < length) return std::nullopt;
    const ByteView contents = in_.subspan(header, length);
    in_ = in_.subspan(header + length);
    return contents;
  }

  // An element whose contents must be exactly these octets.
  bool expect(std::uint8_t tag, ByteView contents) {
    const auto got = read(tag);
    return got && same(*got, contents);
  }

 private:
  ByteView in_;
};

constexpr std::uint8_t kVersion0[] = {0x00};
constexpr std::uint8_t kVersion1[] = {0x01};

// RFC 5915 section 3: ECPrivateKey ::= SEQUENCE { version INTEGER { ecPrivkeyVer1(1) },
// privateKey OCTET STRING, parameters [0] ECParameters OPTIONAL, publicKey [1] BIT STRING
// OPTIONAL }.
std::optional<Key> read_ec_private_key(ByteView der) {
  Reader outer(der);
  const auto sequence = outer.read(kSequence);
  if (!sequence || !outer.at_end()) return std::nullopt;
  Reader r(*sequence);
  if (!r.expect(kInteger, kVersion1)) return std::nullopt;
  const auto scalar = r.read(kOctetString);
  if (!scalar || scalar->empty() || scalar->size() > 32) return std::nullopt;
  Key key;
  std::copy(scalar->begin(), scalar->end(), key.scalar.begin() + (32 - scalar->size()));
  if (r.next_is(kContext0)) {
    const auto held = r.read(kContext0);
    if (!held) return std::nullopt;
    Reader parameters(*held);
    if (!parameters.expect(kObjectIdentifier, kPrime256v1) || !parameters.at_end()) {
      return std::nullopt;
    }
  }
  if (r.next_is(kContext1)) {
    const auto held = r.read(kContext1);
    if (!held) return std::nullopt;
    Reader holder(*held);
    const auto bits = holder.read(kBitString);
    // The point fills whole octets: no unused bits.
    if (!bits || !holder.at_end() || bits->empty() || (*bits)[0] != 0) return std::nullopt;
    key.point = bits->subspan(1);
  }
  if (!r.at_end()) return std::nullopt;
  return key;
}

}  // namespace

nb_base::SecretBytes encode(std::span<const std::uint8_t, 32> scalar,
                            std::span<const std::uint8_t, 65> point) {
  nb_base::SecretBytes out;
  out.reserve(kDocumentSize);  // one block, never regrown
  auto put = [&out](std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  auto put_bytes = [&out](ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  put({kSequence, 0x81, 0x87, kInteger, 0x01, 0x00});  // PrivateKeyInfo, version 0
  put({kSequence, 0x13, kObjectIdentifier, 0x07});     // AlgorithmIdentifier
  put_bytes(kIdEcPublicKey);
  put({kObjectIdentifier, 0x08});
  put_bytes(kPrime256v1);
  put({kOctetString, 0x6D, kSequence, 0x6B, kInteger, 0x01, 0x01});  // ECPrivateKey, version 1
  put({kOctetString, 0x20});
  put_bytes(scalar);
  put({kContext1, 0x44, kBitString, 0x42, 0x00});
  put_bytes(point);
  return out;
}

// RFC 5208 section 5: PrivateKeyInfo ::= SEQUENCE { version Version, privateKeyAlgorithm
// AlgorithmIdentifier, privateKey OCTET STRING, attributes [0] IMPLICIT Attributes OPTIONAL }.
std::optional<Key> decode(ByteView document) {
  Reader outer(document);
  const auto sequence = outer.read(kSequence);
  if (!sequence || !outer.at_end()) return std::nullopt;
  Reader r(*sequence);
  if (!r.expect(kInteger, kVersion0)) return std::nullopt;
  const auto algorithm = r.read(kSequence);
  if (!algorithm) return std::nullopt;
  Reader a(*algorithm);
  if (!a.expect(kObjectIdentifier, kIdEcPublicKey) || !a.expect(kObjectIdentifier, kPrime256v1) ||
      !a.at_end()) {
    return std::nullopt;
  }
  const auto private_key = r.read(kOctetString);
  if (!private_key) return std::nullopt;
  if (r.next_is(kContext0) && !r.read(kContext0)) return std::nullopt;
  if (!r.at_end()) return std::nullopt;
  return read_ec_private_key(*private_key);
}

}  // namespace nb_model::pkcs8
