#include "nb_base/random.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace nb_base {
namespace {

void ensure_sodium() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) {
      std::fputs("nimbrale: the system random source is unavailable; stopping\n", stderr);
      std::abort();
    }
  });
}

}  // namespace

// libsodium aborts by itself if getrandom() fails after initialisation.
void random_bytes(std::span<std::uint8_t> out) noexcept {
  ensure_sodium();
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

std::uint32_t random_below(std::uint32_t upper) noexcept {
  ensure_sodium();
  return randombytes_uniform(upper);
}

}  // namespace nb_base
