/*
 * Builds the environment that reads the system clock and nb_base's random bytes, reporting success
 * once random_bytes returns.
 */
#include "nb_kit_memory/environment.hpp"

#include "nb_base/random.hpp"

namespace nb_kit_memory {

MockEnvironment MockEnvironment::system() {
  return {
      .now = [] { return std::chrono::system_clock::now(); },
      .random =
          [](std::span<std::uint8_t> out) {
            nb_base::random_bytes(out);
            return true;
          },
  };
}

}  // namespace nb_kit_memory
