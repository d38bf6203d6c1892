// What the fuzz targets share: the check that stops at a wrong verdict, and fields of an input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace nb_fuzz {

// A wrong verdict is a finding like a crash.
inline void require(bool ok) {
  if (!ok) std::abort();
}

// Splits an input into fields: each one a length byte and that many bytes (fewer where the input
// runs out), then the rest.
class Fields {
 public:
  Fields(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
  }
  std::span<const std::uint8_t> next() {
    const std::size_t n = std::min<std::size_t>(byte(), rest_.size());
    const auto field = rest_.first(n);
    rest_ = rest_.subspan(n);
    return field;
  }
  std::span<const std::uint8_t> rest() const { return rest_; }

 private:
  std::span<const std::uint8_t> rest_;
};

inline std::string_view text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace nb_fuzz
