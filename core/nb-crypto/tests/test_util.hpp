// Loading of the published vectors kept in tests/data, and small byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "nb_base/codec.hpp"
#include "nb_base/uuid.hpp"
#include "nb_test/test_data.hpp"

namespace nb_crypto::test {

using nb_base::Bytes;
using nb_test::load_json;
using nb_test::unhex;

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
