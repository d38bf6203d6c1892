// The generic JSON reader: anything it accepts is written back compactly, and that text reads
// to the same value and is written back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_base/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = nb_base::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json::parse(text);
  if (!value) {
    if (value.error().message.empty() || value.error().line == 0) std::abort();
    return 0;
  }
  const std::string written = json::to_string(*value);
  const auto again = json::parse(written);
  if (!again || !(*again == *value) || json::to_string(*again) != written) std::abort();
  return 0;
}
