// The encrypted export file's layout checks, which run before the key derivation, and the opening
// under a fixed key (the seeds are sealed under it): a file is refused with a text or opens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nb_import/export.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ex = nb_import::export_file;
  const nb_base::ByteView file(data, size);
  const auto header = ex::read_header(file);
  if (!header) {
    if (header.error().to_string().empty()) std::abort();
    return 0;
  }
  if (size < ex::kMinFileSize || !ex::check_kdf_params(header->cost)) std::abort();
  ex::Key key;
  for (auto& b : key)
    b = 0x01;
  const auto items = ex::open_document(file, key);
  if (!items && items.error().to_string().empty()) std::abort();
  return 0;
}
