#include "base/http/detail/client_transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fmt/format.h>
#include <memory>

namespace base::http::detail {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// What one hop of the exchange gathers.
struct Hop {
  std::size_t body_limit = 0;
  const std::atomic<bool>* abort = nullptr;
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

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Hop*>(user)->abort->load() ? 1 : 0;
}

bool token_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A name or value that could end the header line early would let a caller's text add headers.
bool acceptable_header(const HeaderField& header) {
  const auto& [name, value] = header;
  return !name.empty() && std::ranges::all_of(name, token_character) &&
         value.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos;
}

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

std::expected<HeaderList, ClientError> header_list(const std::vector<HeaderField>& headers) {
  HeaderList list;
  auto append = [&list](const std::string& line) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) return false;
    static_cast<void>(list.release());
    list.reset(longer);
    return true;
  };
  bool accept = false;
  bool content_type = false;
  for (const auto& header : headers) {
    if (!acceptable_header(header)) {
      return std::unexpected(ClientError{ClientErrorKind::invalid_request, fmt::format("header {} is invalid", header.name), {}});
    }
    accept = accept || same_name(header.name, "Accept");
    content_type = content_type || same_name(header.name, "Content-Type");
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

ClientError timed_out(std::vector<std::string> causes = {}) {
  return ClientError{ClientErrorKind::timed_out, "request timed out", std::move(causes)};
}

ClientError transfer_error(CURLcode code, const Hop& hop, const char* detail, std::size_t limit) {
  std::vector<std::string> causes;
  std::string message = curl_easy_strerror(code);
  if (detail[0] != '\0' && message != detail) causes.emplace_back(detail);
  if (code == CURLE_OPERATION_TIMEDOUT) return timed_out(std::move(causes));
  if (code == CURLE_ABORTED_BY_CALLBACK) return ClientError{ClientErrorKind::cancelled, "request cancelled", {}};
  if (hop.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return ClientError{ClientErrorKind::body_too_large, fmt::format("response body is larger than {} bytes", limit), {}};
  }
  return ClientError{ClientErrorKind::transport, std::move(message), std::move(causes)};
}

}  // namespace

std::expected<ClientResponse, ClientError> perform(const ClientOptions& options, const std::string& method,
                                                   const ClientRequest& request, const std::optional<std::string>& body,
                                                   const std::atomic<bool>& abort) {
  if (method.empty() || !std::ranges::all_of(method, token_character)) {
    return std::unexpected(ClientError{ClientErrorKind::invalid_request, "method is invalid", {}});
  }
  auto headers = header_list(request.headers);
  if (!headers) return std::unexpected(std::move(headers).error());
  const auto deadline = Clock::now() + options.timeout;
  std::vector<std::string> previous;
  std::string url = request.url;
  for (;;) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return std::unexpected(timed_out());
    Easy easy(curl_easy_init());
    if (!easy) return std::unexpected(ClientError{ClientErrorKind::transport, "the HTTP library could not start a transfer", {}});
    Hop hop{.body_limit = options.body_limit,
            .abort = &abort,
            .body = {},
            .headers = {},
            .too_large = false,
            .head_only = options.head_only,
            .body_began = false};
    char detail[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    if (!options.system_proxy) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    if (options.unix_socket) curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, options.unix_socket->c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    if (options.connect_timeout) {
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(*options.connect_timeout, remaining).count()));
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers->get());
    if (body || method == "POST") {
      const std::string_view content = body ? std::string_view(*body) : std::string_view();
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, content.empty() ? "" : content.data());
    }
    if (method != "GET" && method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.body_limit));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
    const CURLcode code = curl_easy_perform(e);
    const bool ended_at_body = code == CURLE_WRITE_ERROR && hop.body_began;
    if (code != CURLE_OK && !ended_at_body) return std::unexpected(transfer_error(code, hop, detail, options.body_limit));

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (options.redirects && status >= 300 && status < 400 && location != nullptr) {
      previous.push_back(url);
      if (auto refusal = options.redirects(previous, location)) {
        return std::unexpected(ClientError{ClientErrorKind::redirect_refused, std::move(*refusal), {}});
      }
      url = location;
      continue;
    }
    return ClientResponse{.status = static_cast<std::uint16_t>(status), .url = std::move(url), .headers = std::move(hop.headers), .body = std::move(hop.body)};
  }
}

}  // namespace base::http::detail
