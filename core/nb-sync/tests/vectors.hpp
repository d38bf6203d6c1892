// Reading the published test vectors kept in tests/data (byte strings are lower-case hex).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "nb_base/codec.hpp"
#include "nb_base/secret.hpp"
#include "nb_test/test_data.hpp"

namespace nb_test {

inline nb_base::Bytes hex(const nlohmann::json& value) {
  return nb_base::hex_decode(value.get<std::string>()).value();
}

template <class T>
std::string hex_of(const T& bytes) {
  return nb_base::hex_encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

template <std::size_t N>
nb_base::SecretArray<N> secret(const nlohmann::json& value) {
  auto bytes = hex(value);
  EXPECT_EQ(bytes.size(), N);
  bytes.resize(N);
  return nb_base::SecretArray<N>(std::span<const std::uint8_t, N>(bytes.data(), N));
}

}  // namespace nb_test
