// The defaults file as another program may have left it: whatever it holds is read without a
// crash, and what was read is written back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_kit/defaults.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nb_kit::DefaultsMap values = nb_kit::parseDefaults(text);
  if (nb_kit::parseDefaults(nb_kit::writeDefaults(values)) != values) std::abort();
  return 0;
}
