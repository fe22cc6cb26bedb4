#pragma once
// libcurl's functions that the client calls, taken from the library at the first exchange that needs
// it (one with a server that is not on a Unix socket): a role that makes none never loads libcurl, its
// TLS libraries or OpenSSL's configuration.
#include <curl/curl.h>

#include <expected>
#include <string>

namespace base::http::detail {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_assign) multi_assign;
};

// Loaded and set up once (curl_global_init) on the first call; else the text of what failed, the
// library's own message when it cannot be set up.
const std::expected<CurlLibrary, std::string>& curl_library();

}  // namespace base::http::detail
