// Reading the test data a test program keeps in its tests/data (NB_TEST_DATA_DIR).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "nb_base/codec.hpp"

namespace nb_test {

// The JSON file `name` of tests/data; a missing file fails the test.
inline nlohmann::json load_json(const std::string& name) {
  std::ifstream in(std::string(NB_TEST_DATA_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << "missing test data " << name;
  return nlohmann::json::parse(in);
}

// The bytes of a hex text from the test data; bad hex fails the test.
inline nb_base::Bytes unhex(std::string_view hex) {
  auto bytes = nb_base::hex_decode(hex);
  EXPECT_TRUE(bytes.has_value()) << "bad hex in test data: " << hex;
  return bytes.value_or(nb_base::Bytes{});
}

}  // namespace nb_test
