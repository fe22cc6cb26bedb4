#pragma once
// A table of routes over the server core. For one request, in order: the middlewares (the last one
// added runs first), then the method check (405, empty body, with an "allow" header; a GET route also
// answers HEAD, and its handler sees HEAD), the decoding of the captures (400 when one cannot be
// decoded), the upgrade check of WebSocket routes, the body within the limit (413 before the handler),
// and the handler. A path no route matches goes to the fallback, which answers GET and HEAD only (405
// for other methods); without a fallback it is answered 404 with an empty body.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/method.hpp"
#include "base/http/pattern.hpp"
#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace base::http {

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;
using Next = std::function<boost::asio::awaitable<Response>(Request&)>;
// Answers by itself, or passes the request on to `next` and may change what comes back.
using Middleware = std::function<boost::asio::awaitable<Response>(Request&, const Next& next)>;

// Texts of the answers the router gives by itself.
inline constexpr std::string_view kBodyTooLargeText = "request body too large";
inline constexpr std::string_view kUnreadableBodyText = "unreadable request body";
inline constexpr std::string_view kBadCaptureText = "invalid percent-encoding in path";
inline constexpr std::string_view kNotAnUpgradeText = "expected a websocket upgrade";

enum class BodyError { too_large, unreadable, deadline_passed };

// How the router gets a request's body: the server reads it from the connection.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // The whole body; one longer than `limit` bytes is refused without being read to its end.
  virtual boost::asio::awaitable<std::expected<std::string, BodyError>> read(std::size_t limit) = 0;
  // The next piece of the body as it arrives, at most `most` bytes; an empty piece once the body has
  // ended. With a deadline, a wait for the next byte ends there (deadline_passed) and leaves the
  // connection able to answer.
  virtual boost::asio::awaitable<std::expected<std::string, BodyError>> read_piece(
      std::size_t most, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) = 0;
};

// The handler of a route that reads its own body, piece by piece, with no limit of the router's. The
// request's headers (Content-Length among them) are there before the first piece is read.
using BodyHandler = std::function<boost::asio::awaitable<Response>(Request&, BodyReader&)>;

class Router {
 public:
  // Refuses a malformed pattern, and one of the same shape as a route already in the table.
  std::expected<void, std::string> add(MethodSet methods, std::string_view pattern, Handler handler);
  std::expected<void, std::string> add_reading_body(MethodSet methods, std::string_view pattern, BodyHandler handler);
  // A GET route whose requests must be WebSocket upgrades; others are refused 400 before the handler.
  std::expected<void, std::string> add_websocket(std::string_view pattern, Handler handler);
  // Takes the other table's routes, each with the middlewares it already had; the other must have no
  // fallback.
  std::expected<void, std::string> merge(Router other);

  void set_fallback(Handler handler);
  void set_body_limit(std::size_t bytes) { body_limit_ = bytes; }
  // Wraps every route in the table now, and the answers to paths no route matches.
  void wrap(Middleware middleware);

  boost::asio::awaitable<Response> dispatch(Request& request, BodyReader& body) const;

 private:
  struct Route {
    Pattern pattern;
    MethodSet methods;
    Handler handler;
    BodyHandler reads_body;  // set: the handler of a route that reads its own body, in place of `handler`
    bool websocket = false;
    std::vector<Middleware> layers;  // innermost first
  };
  std::expected<void, std::string> insert(Route route);
  const Route* find(std::string_view path) const;
  boost::asio::awaitable<Response> answer_route(const Route& route, Request& request, BodyReader& body) const;
  boost::asio::awaitable<Response> answer_unmatched(Request& request, BodyReader& body) const;
  boost::asio::awaitable<Response> run_handler(const Handler& handler, Request& request, BodyReader& body) const;

  std::vector<Route> routes_;
  Handler fallback_;
  std::vector<Middleware> unmatched_layers_;
  std::size_t body_limit_ = 2 * 1024 * 1024;
};

}  // namespace base::http
