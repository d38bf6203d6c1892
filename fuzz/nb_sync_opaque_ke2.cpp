// Feeds arbitrary bytes to the client as KE2 and as a registration response.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "nb_sync/opaque.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> password(32, 7);
  std::span<const std::uint8_t> input(data, size);
  if (auto login = nb_sync::opaque::login_start(password)) {
    (void)std::move(*login).finish(password, input);
  }
  if (auto registration = nb_sync::opaque::registration_start(password)) {
    (void)std::move(*registration).finish(password, input);
  }
  return 0;
}
