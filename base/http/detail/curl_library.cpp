/*
 * Opens libcurl at run time, fills a table of function pointers by symbol name and sets the
 * library up, with the outcome kept for the whole process. Callers reach libcurl through that
 * table, or get the text of the first step that failed.
 */
#include "base/http/detail/curl_library.hpp"

#include "base/dynamic/library.hpp"
#include "base/try.hpp"

namespace base::http::detail {
namespace {

std::expected<CurlLibrary, std::string> load() {
  const auto library = TRY(base::dynamic::Library::open("libcurl.so.4"));
  CurlLibrary curl{};
  TRY(library.bind(curl.global_init, "curl_global_init"));
  TRY(library.bind(curl.easy_init, "curl_easy_init"));
  TRY(library.bind(curl.easy_cleanup, "curl_easy_cleanup"));
  TRY(library.bind(curl.easy_setopt, "curl_easy_setopt"));
  TRY(library.bind(curl.easy_getinfo, "curl_easy_getinfo"));
  TRY(library.bind(curl.easy_strerror, "curl_easy_strerror"));
  TRY(library.bind(curl.slist_append, "curl_slist_append"));
  TRY(library.bind(curl.slist_free_all, "curl_slist_free_all"));
  TRY(library.bind(curl.multi_init, "curl_multi_init"));
  TRY(library.bind(curl.multi_cleanup, "curl_multi_cleanup"));
  TRY(library.bind(curl.multi_setopt, "curl_multi_setopt"));
  TRY(library.bind(curl.multi_add_handle, "curl_multi_add_handle"));
  TRY(library.bind(curl.multi_remove_handle, "curl_multi_remove_handle"));
  TRY(library.bind(curl.multi_socket_action, "curl_multi_socket_action"));
  TRY(library.bind(curl.multi_info_read, "curl_multi_info_read"));
  TRY(library.bind(curl.multi_assign, "curl_multi_assign"));
  // Comes after the binds: global_init and easy_strerror are themselves called through the table,
  // the latter to word a failed setup.
  if (const CURLcode started = curl.global_init(CURL_GLOBAL_DEFAULT); started != CURLE_OK)
    return std::unexpected(std::string(curl.easy_strerror(started)));
  return curl;
}

}  // namespace

const std::expected<CurlLibrary, std::string>& curl_library() {
  // The first call runs load() while concurrent callers wait for it. A failure is kept too, so
  // later calls return the same error without another try.
  static const auto loaded = load();
  return loaded;
}

}  // namespace base::http::detail
