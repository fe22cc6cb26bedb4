#pragma once
// What the clients say and read on /ws: the bare socket, the commands, and the few messages they
// parse (responses and turns ending), found without parsing the rest.
#include <string.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bench::load {

namespace asio = boost::asio;
namespace beast = boost::beast;
using nlohmann::json;

// On a bare socket: a timed stream's deadline bookkeeping on every read would cost the clients more
// than the service spends on a message.
using Socket = beast::websocket::stream<asio::ip::tcp::socket>;

inline asio::awaitable<std::unique_ptr<Socket>> open_socket(std::uint16_t port, const std::string& key) {
  auto socket = std::make_unique<Socket>(co_await asio::this_coro::executor);
  co_await socket->next_layer().async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                              asio::use_awaitable);
  socket->next_layer().set_option(asio::ip::tcp::no_delay(true));
  socket->set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::client));
  socket->set_option(beast::websocket::stream_base::decorator(
      [key](auto& request) { request.set(beast::http::field::authorization, "Bearer " + key); }));
  co_await socket->async_handshake("127.0.0.1:" + std::to_string(port), "/ws", asio::use_awaitable);
  co_return socket;
}

// Named before a co_await: g++ 12 cannot keep a braced list's array in a coroutine's frame.
inline json command(const std::string& type, const std::string& chat, const std::string& request) {
  return {{"type", type}, {"sessionId", chat}, {"requestId", request}};
}

inline asio::awaitable<void> send(Socket& socket, const json& command) {
  const auto text = command.dump();
  co_await socket.async_write(asio::buffer(text), asio::use_awaitable);
}

// A member of an object that is text; empty for anything else.
inline std::string text_of(const json& value, const char* name) {
  if (!value.is_object()) return {};
  const auto found = value.find(name);
  return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The chat of an "rpc_event" whose event is "agent_end", a turn's end; empty for any other message.
inline std::string ended_chat(const json& message) {
  if (text_of(message, "type") != "rpc_event") return {};
  const auto event = message.find("event");
  if (event == message.end() || !event->is_object() || text_of(*event, "type") != "agent_end") return {};
  return text_of(message, "sessionId");
}

// The message, parsed, when it may be a command's response or a turn's end; null for the rest:
// parsing every streamed piece would make the clients, not the service, the slow side.
// (memmem, not string_view::find: that one stops at every quote of the text, the needles' first byte.)
inline bool holds(std::string_view text, std::string_view needle) {
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

inline json worth_reading(const beast::flat_buffer& buffer) {
  const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
  if (!holds(text, R"("response")") && !holds(text, R"("agent_end")")) return nullptr;
  return json::parse(text, nullptr, false);
}

// Counts the message under its type, an agent event under the event's type too.
inline void count_kind(std::map<std::string, long long>& kinds, const beast::flat_buffer& buffer) {
  const auto message = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
  auto kind = text_of(message, "type");
  if (kind == "rpc_event") kind += " " + text_of(message.value("event", json()), "type");
  ++kinds[kind];
}

}  // namespace bench::load
