#pragma once
// Outbound HTTP. A client sends only the headers its caller sets, checks TLS against the system's
// certificates, follows no redirect unless its redirect rule allows it, and bounds each exchange (every
// redirect included) by one time limit, counted from the call, and the answer's body by a size limit;
// cancelling the awaiting coroutine ends it early. No exchange holds a thread while it waits: plain
// HTTP to a server on a Unix socket goes over Beast on the caller's executor, everything else over
// libcurl driven by the caller's io_context, loaded at the first such exchange.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http/headers.hpp"

namespace base::http {

enum class ClientErrorKind {
  timed_out,         // the time limit passed before the answer was complete
  cancelled,         // the awaiting coroutine was cancelled
  redirect_refused,  // the redirect rule refused a redirect; the message is the rule's
  body_too_large,    // the answer's body is longer than the limit
  invalid_request,   // a header name or value that would break the request apart
  transport,         // anything else: resolution, connection, TLS, a broken answer
};

struct ClientError {
  ClientErrorKind kind = ClientErrorKind::transport;
  std::string message;
  std::vector<std::string> causes;  // what lies beneath the message, outermost first

  bool timed_out() const { return kind == ClientErrorKind::timed_out; }
};

struct ClientRequest {
  std::string url;
  std::vector<HeaderField> headers;  // sent in this order, and no others
  // Set: this request's time limit in place of the client's.
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;
};

struct ClientResponse {
  std::uint16_t status = 0;
  std::string url;  // the URL that answered, after the redirects followed
  Headers headers;
  std::string body;
};

// Given the URLs requested so far (the first URL first) and the next one (absolute), nothing to
// follow the redirect, or the text of the refusal.
using RedirectRule = std::function<std::optional<std::string>(const std::vector<std::string>& previous, std::string_view next)>;

struct ClientOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Set: a connection not made within this time fails the exchange as timed out.
  std::optional<std::chrono::milliseconds> connect_timeout = std::nullopt;
  std::size_t body_limit = 16 * 1024 * 1024;
  // Without a rule, a redirect answer comes back to the caller as it is.
  RedirectRule redirects;
  // Off: the proxy settings of the environment (http_proxy, ...) are not used.
  bool system_proxy = true;
  // Set: every request goes to the server on this Unix socket, whatever host its URL names.
  std::optional<std::filesystem::path> unix_socket = std::nullopt;
  // On: the answer ends with its head and its body is left unread, for a probe of an address that
  // may stream for ever.
  bool head_only = false;
};

class Client {
 public:
  // Never refused: libcurl is loaded at the first exchange that needs it, and when it cannot be loaded
  // or set up, that exchange fails as a transport error with the reason.
  explicit Client(ClientOptions options) : options_(std::move(options)) {}

  boost::asio::awaitable<std::expected<ClientResponse, ClientError>> get(ClientRequest request) const;
  // Any method; a body is sent as it is, with the Content-Type the caller's headers give. A POST
  // without a body sends an empty one.
  boost::asio::awaitable<std::expected<ClientResponse, ClientError>> send(std::string method, ClientRequest request,
                                                                         std::optional<std::string> body) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

}  // namespace base::http
