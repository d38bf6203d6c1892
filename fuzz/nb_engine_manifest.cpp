// The strict manifest body decoder on arbitrary bytes: it accepts exactly the bytes that the
// encoder writes for the body it returns, and refuses everything else with NotCanonical.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "nb_engine/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto body = nb_engine::ManifestBody::decode(input);
  if (!body) {
    if (body.error().kind != nb_engine::ManifestError::Kind::NotCanonical) std::abort();
    return 0;
  }
  if (!std::ranges::equal(body->encode(), input)) std::abort();
  if (nb_engine::ManifestBody::decode(body->encode()) != body) std::abort();
  return 0;
}
