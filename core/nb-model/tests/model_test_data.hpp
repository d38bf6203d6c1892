// Loading of the published vectors kept in tests/data.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "nb_base/codec.hpp"
#include "nb_test/test_data.hpp"

namespace nb_model::test {

using nb_test::load_json;
using nb_test::unhex;

inline std::string hex(nb_base::ByteView bytes) {
  return nb_base::hex_encode(bytes);
}

}  // namespace nb_model::test
