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
  TRY(library.bind(curl.easy_perform, "curl_easy_perform"));
  TRY(library.bind(curl.easy_getinfo, "curl_easy_getinfo"));
  TRY(library.bind(curl.easy_strerror, "curl_easy_strerror"));
  TRY(library.bind(curl.slist_append, "curl_slist_append"));
  TRY(library.bind(curl.slist_free_all, "curl_slist_free_all"));
  if (const CURLcode started = curl.global_init(CURL_GLOBAL_DEFAULT); started != CURLE_OK)
    return std::unexpected(std::string(curl.easy_strerror(started)));
  return curl;
}

}  // namespace

const std::expected<CurlLibrary, std::string>& curl_library() {
  static const auto loaded = load();
  return loaded;
}

}  // namespace base::http::detail
