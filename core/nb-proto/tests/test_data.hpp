// Loading of the published vectors kept in tests/data.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace nb_proto::test {

inline nlohmann::json load_json(const std::string& name) {
  std::ifstream in(std::string(NB_TEST_DATA_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << "missing test data " << name;
  return nlohmann::json::parse(in);
}

}  // namespace nb_proto::test
