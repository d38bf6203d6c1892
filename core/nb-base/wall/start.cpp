// Linked into every program that links the core (cmake/NbModule.cmake): OpenSSL, libcurl, ICU
// and SQLite are routed through the wiping heap before any C++ static object of the program is
// built, so that none of them has allocated yet.
#include "nb_base/wiping_heap.hpp"

namespace {

[[gnu::constructor(101)]] void nb_route_libraries_at_start() {
  nb_base::install_wiping_allocator();
}

}  // namespace
