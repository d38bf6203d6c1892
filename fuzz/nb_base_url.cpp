// The URL parser on arbitrary bytes: it must never crash, and a URL it accepts must serialise
// to a text that parses back to the same serialisation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_base/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = nb_base::Url::parse(input);
  if (!url) return 0;
  const std::string href = url->href();
  auto again = nb_base::Url::parse(href);
  if (!again || again->href() != href) std::abort();
  // Relative resolution against the parsed URL exercises the states that read a base.
  (void)nb_base::Url::parse(input.substr(input.size() / 2), *url);
  return 0;
}
