/*
 * Supplies random bytes and bounded random integers from libsodium. Both calls first run a
 * one-time setup that initialises the library and installs a misuse handler, so a failing
 * generator ends the process with a message.
 */
#include "nb_base/random.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace nb_base {
namespace {

[[noreturn]] void stop(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::abort();
}

void ensure_sodium() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) stop("OS RNG unavailable");
    // libsodium aborts without a word when getrandom() fails later on.
    sodium_set_misuse_handler([] { stop("OS RNG unavailable (or a libsodium call was misused)"); });
  });
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) noexcept {
  ensure_sodium();
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

// A bound of 0 or 1 gives 0.
std::uint32_t random_below(std::uint32_t upper) noexcept {
  ensure_sodium();
  return randombytes_uniform(upper);
}

}  // namespace nb_base
