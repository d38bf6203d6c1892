// The export document reader, the plaintext behind the key derivation: a document it accepts
// writes a text that reads back to the same items and writes again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_import/export.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ex = nb_import::export_file;
  const auto doc = ex::read_document({reinterpret_cast<const char*>(data), size});
  if (!doc) {
    if (doc.error().to_string().empty()) std::abort();
    return 0;
  }
  const auto written = ex::write_document(doc->items, 7);
  const auto again = ex::read_document(written.view());
  if (!again || again->items != doc->items || again->format != ex::kFormatName ||
      ex::write_document(again->items, 7).view() != written.view())
    std::abort();
  return 0;
}
