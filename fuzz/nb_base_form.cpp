// The application/x-www-form-urlencoded parser on arbitrary bytes: it must never crash, and
// serialising what it read must read back to the same pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_base/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto pairs = nb_base::form_decode(input);
  const auto text = nb_base::form_serialize(pairs);
  const auto again = nb_base::form_decode(text.view());
  if (again.size() != pairs.size()) std::abort();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (again[i].name != pairs[i].name || again[i].value != pairs[i].value) std::abort();
  }
  return 0;
}
