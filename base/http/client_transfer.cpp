#include "base/http/detail/client_transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/http/detail/curl_library.hpp"
#include "base/http/detail/curl_multi.hpp"
#include "base/http/detail/request_check.hpp"
#include "base/url.hpp"

namespace base::http::detail {

namespace asio = boost::asio;

namespace {

using Easy = std::unique_ptr<CURL, decltype(CurlLibrary::easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(CurlLibrary::slist_free_all)>;

// What one hop of the exchange gathers.
struct Hop {
  std::size_t body_limit = 0;
  std::string body;
  Headers headers;
  bool too_large = false;
  bool head_only = false;
  bool body_began = false;  // head_only: the body began, and the transfer was ended there
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  if (hop.head_only) {
    hop.body_began = true;
    return 0;  // ends the transfer, which the caller then counts as complete
  }
  if (hop.body.size() + length > hop.body_limit) {
    hop.too_large = true;
    return 0;  // makes the transfer fail
  }
  hop.body.append(data, length);
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line starts the header of a new answer (after a 100 Continue, say).
  if (line.starts_with("HTTP/")) {
    hop.headers = {};
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    hop.headers.add(std::string(line.substr(0, colon)), std::string(value));
  }
  return length;
}

std::expected<HeaderList, ClientError> header_list(const CurlLibrary& curl, const std::vector<HeaderField>& headers) {
  HeaderList list(nullptr, curl.slist_free_all);
  auto append = [&curl, &list](const std::string& line) {
    curl_slist* longer = curl.slist_append(list.get(), line.c_str());
    if (longer == nullptr) return false;
    static_cast<void>(list.release());
    list.reset(longer);
    return true;
  };
  bool accept = false;
  bool content_type = false;
  for (const auto& header : headers) {
    accept = accept || same_header_name(header.name, "Accept");
    content_type = content_type || same_header_name(header.name, "Content-Type");
    // "name;" is how the library is told to send a header with an empty value.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append(line)) return std::unexpected(ClientError{ClientErrorKind::transport, "out of memory", {}});
  }
  // The library would send "Accept: */*" of its own, and with a body a form Content-Type and "Expect:
  // 100-continue"; an empty "Name:" takes each away.
  if (!accept && !append("Accept:")) return std::unexpected(ClientError{ClientErrorKind::transport, "out of memory", {}});
  if (!content_type && !append("Content-Type:")) return std::unexpected(ClientError{ClientErrorKind::transport, "out of memory", {}});
  if (!append("Expect:")) return std::unexpected(ClientError{ClientErrorKind::transport, "out of memory", {}});
  return list;
}

ClientError transfer_error(const CurlLibrary& curl, CURLcode code, const Hop& hop, const char* detail, std::size_t limit) {
  std::vector<std::string> causes;
  std::string message = curl.easy_strerror(code);
  if (detail[0] != '\0' && message != detail) causes.emplace_back(detail);
  if (code == CURLE_OPERATION_TIMEDOUT) return timed_out_error(std::move(causes));
  if (code == CURLE_ABORTED_BY_CALLBACK) return cancelled_error();
  if (hop.too_large || code == CURLE_FILESIZE_EXCEEDED) return too_large_error(limit);
  return ClientError{ClientErrorKind::transport, std::move(message), std::move(causes)};
}

// One hop's transfer, set up on `e`: what libcurl is asked to send and how long it may take.
void set_up(const CurlLibrary& curl, CURL* e, const ClientOptions& options, const std::string& method, const std::string& href,
            curl_slist* headers, const std::optional<std::string>& body, std::chrono::milliseconds remaining, Hop& hop,
            char* detail) {
  curl.easy_setopt(e, CURLOPT_URL, href.c_str());
  curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  if (!options.system_proxy) curl.easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (options.unix_socket) curl.easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, options.unix_socket->c_str());
  curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A transfer taken out while its name is still being resolved leaves the resolver's thread to end on
  // its own, rather than waiting for it on the runtime.
  curl.easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  if (options.connect_timeout) {
    curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(*options.connect_timeout, remaining).count()));
  }
  curl.easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (body || method == "POST") {
    // The body stays in the exchange until its last hop has ended, so libcurl reads it where it is.
    const std::string_view content = body ? std::string_view(*body) : std::string_view();
    curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
    curl.easy_setopt(e, CURLOPT_POSTFIELDS, content.empty() ? "" : content.data());
  }
  if (method != "GET" && method != "POST") curl.easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl.easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.body_limit));
  curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(e, CURLOPT_WRITEDATA, &hop);
  curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  curl.easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
}

}  // namespace

asio::awaitable<std::expected<ClientResponse, ClientError>> exchange_on_curl(ClientOptions options, std::string method,
                                                                           ClientRequest request, std::optional<std::string> body,
                                                                           std::chrono::steady_clock::time_point deadline) {
  if (auto refused = check_request(method, request.headers); !refused) co_return std::unexpected(std::move(refused.error()));
  const auto& loaded = curl_library();
  if (!loaded) co_return std::unexpected(ClientError{ClientErrorKind::transport, loaded.error(), {}});
  const CurlLibrary& curl = *loaded;
  auto headers = header_list(curl, request.headers);
  if (!headers) co_return std::unexpected(std::move(headers).error());
  std::vector<std::string> previous;
  std::string url = request.url;
  for (;;) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) co_return std::unexpected(timed_out_error());
    // What a caller checked with the URL reader is what is fetched: libcurl reads some texts otherwise
    // (a backslash before an "@", say), so it is handed the reader's own writing of the URL.
    const auto parsed = base::url::parse(url);
    if (!parsed) co_return std::unexpected(ClientError{ClientErrorKind::transport, curl.easy_strerror(CURLE_URL_MALFORMAT), {}});
    const std::string href = parsed->href();
    Easy easy(curl.easy_init(), curl.easy_cleanup);
    if (!easy) co_return std::unexpected(ClientError{ClientErrorKind::transport, "the HTTP library could not start a transfer", {}});
    Hop hop{.body_limit = options.body_limit, .body = {}, .headers = {}, .too_large = false, .head_only = options.head_only, .body_began = false};
    char detail[CURL_ERROR_SIZE] = {};
    set_up(curl, easy.get(), options, method, href, headers->get(), body, remaining, hop, detail);
    const CURLcode code = co_await run_transfer(easy.get());
    const bool ended_at_body = code == CURLE_WRITE_ERROR && hop.body_began;
    if (code != CURLE_OK && !ended_at_body) co_return std::unexpected(transfer_error(curl, code, hop, detail, options.body_limit));

    long status = 0;
    curl.easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl.easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
    if (options.redirects && status >= 300 && status < 400 && location != nullptr) {
      previous.push_back(url);
      if (auto refusal = options.redirects(previous, location)) {
        co_return std::unexpected(ClientError{ClientErrorKind::redirect_refused, std::move(*refusal), {}});
      }
      url = location;
      continue;
    }
    co_return ClientResponse{.status = static_cast<std::uint16_t>(status), .url = std::move(url), .headers = std::move(hop.headers), .body = std::move(hop.body)};
  }
}

}  // namespace base::http::detail
