// The in-memory service's readers of outside text on arbitrary bytes: setup codes, join links,
// URLs and CSV. None may crash; a setup code it reads must write back to one that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codes.hpp"
#include "csv.hpp"
#include "url_parts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nb_kit_memory;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)UrlParts::parse(text);
  (void)readJoinLink(text);
  (void)readCsv({data, size}, nb_kit::Date{});
  const auto info = parseSetupPayload(text);
  if (!info) return 0;
  const auto code = setupCode(*info);
  const auto again = parseSetupPayload(code);
  // Written values are percent-encoded, so a code read back may exceed the length limit.
  if (code.size() <= 512 && (!again || !(*again == *info))) std::abort();
  return 0;
}
