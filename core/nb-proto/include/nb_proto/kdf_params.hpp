// The Argon2id parameters of an account, with their JSON form. The protocol and stored records
// embed it, and key derivation takes it, so it sits below both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nb_base/json.hpp"

namespace nb_proto {

// JSON form: "alg", "m_kib", "t", "p", "salt" (base64url); all five required.
struct KdfParams {
  std::string alg;                 // only "argon2id" is accepted when deriving
  std::uint32_t m_kib = 0;         // memory cost in KiB
  std::uint32_t t = 0;             // passes
  std::uint32_t p = 0;             // lanes
  std::vector<std::uint8_t> salt;  // per-account random salt

  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

}  // namespace nb_proto

template <>
struct nb_base::json::Record<nb_proto::KdfParams> {
  static constexpr std::string_view name = "KdfParams";
  static void fields(Fields<nb_proto::KdfParams>& f);
};
