// The Unicode helpers on arbitrary bytes: typed text and imported files reach them unchecked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_base/unicode.hpp"

// Checks validity once, then holds each helper to that verdict: repair leaves valid text
// unchanged, while normalising and lowercasing succeed exactly when the input is valid.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nb_base;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = is_valid_utf8(text);
  const std::string lossy = utf8_lossy(text);
  // A lone 0xFF byte is invalid, so its repaired form may differ from the input but must itself be
  // valid.
  if (!is_valid_utf8(lossy) || (valid && lossy != text)) std::abort();
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() > text.size() || trim_white_space(trimmed) != trimmed) std::abort();
  const auto normalized = nfkd(text);
  if (normalized.has_value() != valid) std::abort();
  // The validity test runs first because the second nfkd result is dereferenced unchecked.
  if (normalized && (!is_valid_utf8(*normalized) || nfkd(*normalized)->view() != *normalized)) {
    std::abort();
  }
  const auto lower = to_lower(text);
  if (lower.has_value() != valid || (lower && !is_valid_utf8(*lower))) std::abort();
  return 0;
}
