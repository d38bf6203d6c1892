// Loading of the published vectors kept in tests/data.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "nb_base/codec.hpp"

namespace nb_model::test {

inline nlohmann::json load_json(const std::string& name) {
  std::ifstream in(std::string(NB_TEST_DATA_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << "missing test data " << name;
  return nlohmann::json::parse(in);
}

inline nb_base::Bytes unhex(std::string_view hex) {
  auto bytes = nb_base::hex_decode(hex);
  EXPECT_TRUE(bytes.has_value()) << "bad hex in test data: " << hex;
  return bytes.value_or(nb_base::Bytes{});
}

inline std::string hex(nb_base::ByteView bytes) {
  return nb_base::hex_encode(bytes);
}

}  // namespace nb_model::test
