# Every third-party library comes from Debian's packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# SQLite and libsodium come from Debian's static archives: nothing else in the process uses
# them, and the loader then neither maps them nor binds their symbols (about 1,800 bindings,
# done eagerly since Debian links its libraries with -z now) while the program starts.
find_library(NB_SODIUM_ARCHIVE libsodium.a REQUIRED)
set_property(TARGET PkgConfig::SODIUM PROPERTY INTERFACE_LINK_LIBRARIES
             "${NB_SODIUM_ARCHIVE};Threads::Threads")
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_library(NB_SQLITE3_ARCHIVE libsqlite3.a REQUIRED)
set_target_properties(SQLite::SQLite3 PROPERTIES IMPORTED_LOCATION "${NB_SQLITE3_ARCHIVE}"
                      INTERFACE_LINK_LIBRARIES "m;${CMAKE_DL_LIBS};Threads::Threads")
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(nb_asio INTERFACE)
target_include_directories(nb_asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
# Asio picks aligned_alloc or operator new for its frames by whether libstdc++'s configuration
# was seen before its own; a header that includes asio first would then free with the other
# function. One choice for every translation unit.
target_compile_definitions(nb_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                             ASIO_DISABLE_STD_ALIGNED_ALLOC)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Asio 1.22 looks only for clang's old experimental coroutines; clang 16 has the standard ones.
  target_compile_definitions(nb_asio INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()
target_link_libraries(nb_asio INTERFACE Threads::Threads)
# GCC 12 reports asio's coroutine frames (its own operator new and delete) as mismatched once
# it inlines them (-O2): a false positive.
target_compile_options(nb_asio INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)

if(NOT NB_FUZZ)
  find_package(GTest REQUIRED)
  if(NB_BUILD_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()
