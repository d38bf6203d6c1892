// Loading of the published vectors kept in tests/data.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nb_base/codec.hpp"

namespace nb_base::test {

inline nlohmann::json load_json(const std::string& name) {
  std::ifstream in(std::string(NB_TEST_DATA_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << "missing test data " << name;
  return nlohmann::json::parse(in);
}

inline Bytes unhex(std::string_view hex) {
  auto bytes = hex_decode(hex);
  EXPECT_TRUE(bytes.has_value()) << "bad hex in test data: " << hex;
  return bytes.value_or(Bytes{});
}

inline Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace nb_base::test
