/*
 * Runs an HTTP/1.1 exchange over a Unix socket, following redirects if the caller gave a rule for
 * them. exchange_on_socket checks the request once, then loops: target_of splits the current URL,
 * one_hop opens a fresh connection, sends and reads, and a redirect's Location becomes the next
 * URL. The URL's host never chooses where to connect, since every hop dials options.unix_socket;
 * it only fills the Host header and the base for relative redirects.
 */
#include "base/http/detail/socket_exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/un.h>

#include <algorithm>
#include <chrono>

#include "base/async/deadline.hpp"
#include "base/http/detail/request_check.hpp"
#include "base/url.hpp"

namespace base::http::detail {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using Local = asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Errors come back as values beside the result instead of as exceptions, so each step can word its
// own failure.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// As long a head as the library's way takes.
constexpr std::uint32_t kHeadLimit = 100 * 1024;

struct Target {
  std::string host;  // with its port, if the URL gave one: the Host header
  std::string path_and_query;
  std::string origin;     // "http://" and the host, for a redirect to a path
  std::string directory;  // the path up to its last "/", for a redirect to a relative path
};

std::optional<Target> target_of(std::string_view text) {
  const auto url = base::url::parse(text);
  if (!url || url->scheme != "http" || !url->host || url->opaque_path) return std::nullopt;
  Target target;
  target.host = *url->host + (url->port ? ":" + std::to_string(*url->port) : std::string());
  target.origin = "http://" + target.host;
  const std::string path = url->pathname();
  target.directory = path.substr(0, path.rfind('/') + 1);
  target.path_and_query = url->query ? path + "?" + *url->query : path;
  return target;
}

// The absolute URL a Location names, as the library's way gives it to the redirect rule.
std::string resolved(const Target& from, std::string_view location) {
  if (base::url::parse(location)) return std::string(location);
  // A Location such as "//host/x" lacks only the scheme. It must be tested before the single "/",
  // which it would match as well and so be taken for a path on the old host.
  if (location.starts_with("//")) return "http:" + std::string(location);
  if (location.starts_with('/')) return from.origin + std::string(location);
  return from.origin + from.directory + std::string(location);
}

// An aborted operation and an exceeded body limit have error kinds of their own; everything else
// is a transport error, with `doing` and the system's text as its cause.
ClientError failure(const error_code& ec, std::size_t body_limit, std::string message, std::string doing) {
  if (ec == asio::error::operation_aborted) return cancelled_error();
  if (ec == bhttp::error::body_limit) return too_large_error(body_limit);
  return ClientError{ClientErrorKind::transport, std::move(message), {std::move(doing) + ": " + ec.message()}};
}

bhttp::request<bhttp::string_body> outgoing(const std::string& method, const Target& target,
                                            const std::vector<HeaderField>& headers, const std::optional<std::string>& body) {
  bhttp::request<bhttp::string_body> request;
  request.method_string(method);
  request.target(target.path_and_query);
  request.version(11);
  // A Host header from the caller replaces the one from the URL; setting both would send two.
  const bool has_host = std::ranges::any_of(headers, [](const HeaderField& h) { return same_header_name(h.name, "Host"); });
  if (!has_host) request.set(bhttp::field::host, target.host);
  // insert keeps repeated names as separate fields, where set would drop the earlier ones.
  for (const auto& [name, value] : headers) request.insert(name, value);
  // A POST without a body still announces Content-Length: 0, while a GET without one sends no
  // length at all.
  if (body || method == "POST") {
    request.body() = body.value_or(std::string());
    request.content_length(request.body().size());
  }
  return request;
}

asio::awaitable<error_code> connect(Local::socket& socket, const std::filesystem::path& path) {
  // The endpoint's constructor throws on a path that is too long, so exchange_on_socket measures
  // the path before it comes here.
  auto [ec] = co_await socket.async_connect(Local::endpoint(path.native()), kTuple);
  co_return ec;
}

struct Hop {
  ClientResponse response;
  std::optional<std::string> location;
};

// One request and its answer on a connection of its own, which closes when the socket leaves
// scope. The arguments are references, so the caller must keep them alive until this coroutine
// ends.
asio::awaitable<std::expected<Hop, ClientError>> one_hop(const ClientOptions& options, const std::string& method,
                                                         const Target& target, const ClientRequest& request,
                                                         const std::optional<std::string>& body, Clock::time_point deadline) {
  const auto& path = *options.unix_socket;
  Local::socket socket(co_await asio::this_coro::executor);
  // Connecting gets the shorter of the two limits: with 30 seconds left and a connect limit of 5
  // it has 5, with 3 seconds left it has 3.
  const auto connect_by = options.connect_timeout ? std::min(deadline, Clock::now() + *options.connect_timeout) : deadline;
  const auto connected = co_await base::async::with_deadline(connect(socket, path), connect_by);
  if (!connected) co_return std::unexpected(timed_out_error({"connecting to " + path.string() + " timed out"}));
  if (*connected) co_return std::unexpected(failure(*connected, options.body_limit, "Couldn't connect to server", "connecting to " + path.string()));

  auto sent = outgoing(method, target, request.headers, body);
  const auto [write_ec, written] = co_await bhttp::async_write(socket, sent, kTuple);
  if (write_ec) co_return std::unexpected(failure(write_ec, options.body_limit, "Failed sending data to the peer", "writing to " + path.string()));

  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.header_limit(kHeadLimit);
  parser.body_limit(options.body_limit);
  // The answer to a HEAD may carry a Content-Length yet has no body; without this the parser would
  // wait for bytes that never come.
  parser.skip(method == "HEAD");
  error_code read_ec;
  if (options.head_only) {
    std::tie(read_ec, std::ignore) = co_await bhttp::async_read_header(socket, buffer, parser, kTuple);
  } else {
    std::tie(read_ec, std::ignore) = co_await bhttp::async_read(socket, buffer, parser, kTuple);
  }
  if (read_ec) co_return std::unexpected(failure(read_ec, options.body_limit, "Failure when receiving data from the peer", "reading from " + path.string()));

  auto& answer = parser.get();
  Hop hop;
  hop.response.status = static_cast<std::uint16_t>(answer.result_int());
  for (const auto& field : answer) hop.response.headers.add(std::string(field.name_string()), std::string(field.value()));
  if (!options.head_only) hop.response.body = std::move(answer.body());
  // The Location is resolved whatever the status; exchange_on_socket decides whether it counts as
  // a redirect.
  if (const auto location = answer.find(bhttp::field::location); location != answer.end())
    hop.location = resolved(target, location->value());
  co_return hop;
}

}  // namespace

// exchange_on_socket reads options.unix_socket without testing it, so this must have answered true
// for the same options.
bool on_unix_socket(const ClientOptions& options, std::string_view url) {
  return options.unix_socket && target_of(url);
}

// The parameters are taken by value so that they live in this coroutine's frame, where one_hop can
// refer to them across its waits.
asio::awaitable<std::expected<ClientResponse, ClientError>> exchange_on_socket(ClientOptions options, std::string method,
                                                                              ClientRequest request,
                                                                              std::optional<std::string> body,
                                                                              Clock::time_point deadline) {
  if (auto refused = check_request(method, request.headers); !refused) co_return std::unexpected(std::move(refused.error()));
  // The path needs room for a closing NUL: on Linux sun_path has 108 bytes, so 107 characters are
  // the longest path accepted.
  if (options.unix_socket->native().size() >= sizeof(sockaddr_un::sun_path))
    co_return std::unexpected(ClientError{ClientErrorKind::transport, "Unix socket path too long: " + options.unix_socket->string(), {}});
  std::vector<std::string> previous;
  std::string url = request.url;
  // No count of hops is kept here: the caller's redirect rule, which sees the earlier URLs, and
  // the shared deadline bound the loop.
  for (;;) {
    const auto target = target_of(url);
    if (!target) co_return std::unexpected(ClientError{ClientErrorKind::transport, "a redirect over a Unix socket to " + url + " is not followed", {}});
    auto hop = co_await base::async::with_deadline(one_hop(options, method, *target, request, body, deadline), deadline);
    // Two layers: the outer is empty when the deadline passed, the inner holds the hop's own
    // error.
    if (!hop) co_return std::unexpected(timed_out_error());
    if (!*hop) co_return std::unexpected(std::move(hop->error()));
    auto& answer = **hop;
    const auto status = answer.response.status;
    // Without a redirect rule, or without a Location, a 3xx answer goes to the caller as it is.
    if (options.redirects && status >= 300 && status < 400 && answer.location) {
      // The URL that just answered is added before the rule is asked: when a led to b and b points
      // to c, the rule gets [a, b] and c.
      previous.push_back(url);
      if (auto refusal = options.redirects(previous, *answer.location))
        co_return std::unexpected(ClientError{ClientErrorKind::redirect_refused, std::move(*refusal), {}});
      url = std::move(*answer.location);
      continue;
    }
    answer.response.url = std::move(url);
    co_return std::move(answer.response);
  }
}

}  // namespace base::http::detail
