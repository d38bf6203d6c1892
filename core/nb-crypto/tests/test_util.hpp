// Loading of the published vectors kept in tests/data, and small byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nb_base/codec.hpp"
#include "nb_base/uuid.hpp"

namespace nb_crypto::test {

using nb_base::Bytes;

inline nlohmann::json load_json(const std::string& name) {
  std::ifstream in(std::string(NB_TEST_DATA_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << "missing test data " << name;
  return nlohmann::json::parse(in);
}

inline Bytes unhex(std::string_view hex) {
  auto bytes = nb_base::hex_decode(hex);
  EXPECT_TRUE(bytes.has_value()) << "bad hex: " << hex;
  return bytes.value_or(Bytes{});
}

template <class Range>
std::string hex(const Range& bytes) {
  return nb_base::hex_encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

inline Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

inline nb_base::Uuid uuid(std::string_view text) {
  return nb_base::Uuid::parse(text).value();
}

}  // namespace nb_crypto::test
