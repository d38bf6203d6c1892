// libcurl, opened on the first network use rather than linked: it and the twenty-odd libraries
// it pulls in (TLS, Kerberos, LDAP, SSH, ...) would otherwise load, and cost time, at every start
// of the application, most of which never touch the network.
#pragma once

#include <expected>
#include <string>

#include <curl/curl.h>

namespace nb_sync::transport::detail {

// The calls the HTTP client makes, by their names in libcurl without the "curl_" prefix.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
};

// Opened (and globally initialised) once, on the first call, and kept for the life of the
// process; the error says why it could not be.
const std::expected<CurlLibrary, std::string>& curl_library();

}  // namespace nb_sync::transport::detail
