// The C libraries routed through the wiping heap (core/nb-base/wall/heap.cpp).
#include "nb_base/wiping_heap.hpp"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <unicode/uclean.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace nb_base {
namespace {

// OpenSSL: a request for 0 bytes gets nullptr, as from OpenSSL's own allocator.
void* openssl_malloc(std::size_t size, const char*, int) {
  return size == 0 ? nullptr : std::malloc(size);
}
void* openssl_realloc(void* block, std::size_t size, const char* file, int line) {
  if (block == nullptr) return openssl_malloc(size, file, line);
  return wiping_realloc(block, size, FreeRoute::OpenSsl);
}
void openssl_free(void* block, const char*, int) {
  wiping_free(block, FreeRoute::OpenSsl, 0);
}

// libcurl. The first call tells that libcurl took these functions.
std::atomic<bool> g_curl_routed{false};
void* curl_malloc(std::size_t size) {
  g_curl_routed.store(true, std::memory_order_relaxed);
  return std::malloc(size);
}
void curl_free_block(void* block) {
  wiping_free(block, FreeRoute::Curl, 0);
}
void* curl_realloc(void* block, std::size_t size) {
  g_curl_routed.store(true, std::memory_order_relaxed);
  return wiping_realloc(block, size, FreeRoute::Curl);
}
char* curl_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(curl_malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}
void* curl_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  void* block = curl_malloc(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

// ICU (it handles sizes of 0 itself).
void* icu_alloc(const void*, std::size_t size) {
  return std::malloc(size);
}
void* icu_realloc(const void*, void* block, std::size_t size) {
  return wiping_realloc(block, size, FreeRoute::Icu);
}
void icu_free(const void*, void* block) {
  wiping_free(block, FreeRoute::Icu, 0);
}

// SQLite (it never asks for 0 bytes, and wants 8-byte alignment, which malloc gives).
void* sqlite_malloc(int size) {
  return std::malloc(static_cast<std::size_t>(size));
}
void sqlite_free(void* block) {
  wiping_free(block, FreeRoute::Sqlite, 0);
}
void* sqlite_realloc(void* block, int size) {
  return wiping_realloc(block, static_cast<std::size_t>(size), FreeRoute::Sqlite);
}
int sqlite_size(void* block) {
  return block == nullptr ? 0 : static_cast<int>(malloc_usable_size(block));
}
int sqlite_roundup(int size) {
  return (size + 7) & ~7;
}
int sqlite_init(void*) {
  return SQLITE_OK;
}
void sqlite_shutdown(void*) {}

WipingRoutes route_libraries() noexcept {
  WipingRoutes routes;
  // OpenSSL first: libcurl's initialisation allocates through it.
  routes.openssl = CRYPTO_set_mem_functions(openssl_malloc, openssl_realloc, openssl_free) == 1;

  static const sqlite3_mem_methods sqlite_methods = {
      sqlite_malloc,  sqlite_free, sqlite_realloc,  sqlite_size,
      sqlite_roundup, sqlite_init, sqlite_shutdown, nullptr};
  routes.sqlite = sqlite3_config(SQLITE_CONFIG_MALLOC, &sqlite_methods) == SQLITE_OK;

  UErrorCode status = U_ZERO_ERROR;
  u_setMemoryFunctions(nullptr, icu_alloc, icu_realloc, icu_free, &status);
  routes.icu = U_SUCCESS(status);

  // An initialised libcurl ignores the functions without a word; an escaped text shows
  // whether they took.
  if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, curl_malloc, curl_free_block, curl_realloc,
                           curl_strdup, curl_calloc) == CURLE_OK) {
    char* probe = curl_easy_escape(nullptr, "x", 1);
    curl_free(probe);
    routes.curl = probe != nullptr && g_curl_routed.load(std::memory_order_relaxed);
  }
  return routes;
}

}  // namespace

WipingRoutes install_wiping_allocator() noexcept {
  static std::once_flag once;
  static WipingRoutes routes;
  std::call_once(once, [] { routes = route_libraries(); });
  return routes;
}

}  // namespace nb_base
