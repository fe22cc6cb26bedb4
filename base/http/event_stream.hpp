#pragma once
// Server-sent events: an answer whose body is a stream of event frames, with a comment frame after
// every stretch of silence so that proxies and clients keep the connection.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/response.hpp"

namespace base::http {

struct ServerEvent {
  std::string id;
  std::string event;
  std::string data;  // one line
};

inline constexpr std::string_view kKeepAliveFrame = ":\n\n";

// "id: …", "event: …", "data: …" and an empty line.
std::string event_frame(const ServerEvent& event);

// The next event, or none when the stream is over. A source is cancelled only while it waits, and
// must keep its place across that: it is asked again after the keep-alive.
using EventSource = std::function<boost::asio::awaitable<std::optional<ServerEvent>>()>;

// 200, content-type "text/event-stream", cache-control "no-cache".
Response event_stream_response(EventSource source, std::chrono::milliseconds keep_alive);

}  // namespace base::http
