// TOTP texts on arbitrary bytes: parsing must never crash, and settings it accepts must give a
// code of exactly `digits` decimal digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_model/totp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto totp = nb_model::Totp::parse(input);
  if (!totp) return 0;
  if (totp->period == 0 || totp->digits < 6 || totp->digits > 10) {
    std::abort();
  }
  const auto code = totp->code_at(size * 1000003u);
  if (code.size() != totp->digits) std::abort();
  for (char c : code) {
    if (c < '0' || c > '9') std::abort();
  }
  return 0;
}
