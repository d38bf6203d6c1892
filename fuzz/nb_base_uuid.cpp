// The UUID reader: anything it accepts prints canonically and reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_base/uuid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto uuid = nb_base::Uuid::parse(text);
  if (!uuid) {
    if (uuid.error().message.empty()) std::abort();
    return 0;
  }
  const std::string canonical = uuid->to_string();
  if (canonical.size() != 36 || nb_base::Uuid::parse(canonical) != *uuid) std::abort();
  return 0;
}
