/*
 * Loads libcurl at run time and gives the HTTP client a table of its functions. The first call to
 * curl_library opens the library, looks up each function and runs the global initialisation, in
 * that order; a failure at any step yields a text instead of a table. Later callers share the same
 * result.
 */
#include "curl_library.hpp"

#include "nb_base/shared_library.hpp"

namespace nb_sync::transport::detail {

namespace {

std::expected<CurlLibrary, std::string> open() {
  auto library = nb_base::SharedLibrary::open(NB_CURL_LIBRARY);
  if (!library) return std::unexpected(library.error());
  // A failed lookup does not stop the rest, so one error can name all missing functions.
  const auto find = [&](auto& function, const char* name) { library->find(function, name); };
  CurlLibrary curl{};
  find(curl.global_init, "curl_global_init");
  find(curl.free, "curl_free");
  find(curl.slist_append, "curl_slist_append");
  find(curl.slist_free_all, "curl_slist_free_all");
  find(curl.url, "curl_url");
  find(curl.url_cleanup, "curl_url_cleanup");
  find(curl.url_set, "curl_url_set");
  find(curl.url_get, "curl_url_get");
  find(curl.url_strerror, "curl_url_strerror");
  find(curl.easy_init, "curl_easy_init");
  find(curl.easy_cleanup, "curl_easy_cleanup");
  find(curl.easy_setopt, "curl_easy_setopt");
  find(curl.easy_getinfo, "curl_easy_getinfo");
  find(curl.easy_strerror, "curl_easy_strerror");
  find(curl.multi_init, "curl_multi_init");
  find(curl.multi_cleanup, "curl_multi_cleanup");
  find(curl.multi_setopt, "curl_multi_setopt");
  find(curl.multi_add_handle, "curl_multi_add_handle");
  find(curl.multi_remove_handle, "curl_multi_remove_handle");
  find(curl.multi_socket_action, "curl_multi_socket_action");
  find(curl.multi_info_read, "curl_multi_info_read");
  find(curl.multi_strerror, "curl_multi_strerror");
  // Must come before the first call through the table.
  if (!library->missing().empty()) return std::unexpected(library->missing());
  // Any nonzero code is a failure.
  if (CURLcode rc = curl.global_init(CURL_GLOBAL_DEFAULT))
    return std::unexpected(std::string(curl.easy_strerror(rc)));
  return curl;
}

}  // namespace

const std::expected<CurlLibrary, std::string>& curl_library() {
  // Initialised once even when threads race here; a failure is kept too, so there is no second
  // attempt in this process.
  static const std::expected<CurlLibrary, std::string> library = open();
  return library;
}

}  // namespace nb_sync::transport::detail
