// What the in-memory service and server take from outside: the time and a random source, so
// that a test can stop the clock and draw known bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "nb_kit/model.hpp"

namespace nb_kit_memory {

struct MockEnvironment {
  std::function<nb_kit::Date()> now;
  // Fills the span; a source that cannot (the service's random() test switch) returns false.
  std::function<bool(std::span<std::uint8_t>)> random;

  // The system clock and the operating system's random source.
  static MockEnvironment system();
};

}  // namespace nb_kit_memory
