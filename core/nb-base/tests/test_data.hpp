// Loading of the published vectors kept in tests/data.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "nb_base/codec.hpp"
#include "nb_test/test_data.hpp"

namespace nb_base::test {

using nb_test::load_json;
using nb_test::unhex;

inline Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace nb_base::test
