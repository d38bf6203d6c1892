// Unwraps a result a test needs, failing the test with the error otherwise.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <stdexcept>

namespace nb_test {

template <class T, class E>
T ok(std::expected<T, E> r) {
  if (!r) {
    ADD_FAILURE() << r.error().to_string();
    throw std::runtime_error(r.error().to_string());
  }
  return std::move(*r);
}

template <class E>
void ok(std::expected<void, E> r) {
  if (!r) ADD_FAILURE() << r.error().to_string();
}

}  // namespace nb_test
