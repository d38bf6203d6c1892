#include "nb_base/shared_library.hpp"

#include <dlfcn.h>

namespace nb_base {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
  // Resolved at once, so that a missing symbol of its own shows here rather than in a call; its
  // symbols stay out of the program's global scope.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(std::string(dlerror()));
  return SharedLibrary(soname, handle);
}

void* SharedLibrary::symbol(const char* name) {
  void* found = dlsym(handle_, name);
  if (found == nullptr && missing_.empty()) missing_ = std::string(soname_) + " has no " + name;
  return found;
}

}  // namespace nb_base
