// Envelope: the record and JSON text of every sealed blob.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/json.hpp"
#include "nb_base/uuid.hpp"

namespace nb_proto {

// The sealing algorithm; written as the words "xc20p" and "hpke-x25519-chacha".
enum class Alg : std::uint8_t { Xc20p, HpkeX25519Chacha };

struct Envelope {
  std::uint8_t v = 1;  // format version
  Alg alg = Alg::Xc20p;
  nb_base::Uuid kid;              // id of the sealing key, or the key id the sealer passed
  std::vector<std::uint8_t> n;    // nonce; empty for HPKE
  std::vector<std::uint8_t> ct;   // ciphertext followed by the 16-byte tag
  std::vector<std::uint8_t> enc;  // encapsulated key; empty for "xc20p"

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// The compact object {"v","alg","kid","n","ct","enc"}, "n" and "enc" left out when empty.
std::string to_json(const Envelope& envelope);
// Exactly one Envelope value (object or array form), optionally surrounded by whitespace.
std::expected<Envelope, nb_base::json::Error> from_json(std::string_view text);

}  // namespace nb_proto

// As a member of other records: json::Codec<Envelope> reads and writes the same form.
template <>
struct nb_base::json::Words<nb_proto::Alg> {
  static constexpr std::array<std::string_view, 2> words = {"xc20p", "hpke-x25519-chacha"};
  static constexpr bool object_form = true;
};
template <>
struct nb_base::json::Record<nb_proto::Envelope> {
  static constexpr std::string_view name = "Envelope";
  static void fields(Fields<nb_proto::Envelope>& f);
};
