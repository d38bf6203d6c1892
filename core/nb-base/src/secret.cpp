/*
 * Clears memory with sodium_memzero, which compilers do not optimise away.
 */
#include "nb_base/secret.hpp"

#include <sodium.h>

namespace nb_base {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

}  // namespace nb_base
