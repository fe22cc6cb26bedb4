/*
 * Fetches a plain http URL with GET and hands the body out in pieces, so that it is never held
 * whole. open connects, sends the request and reads just the answer's head; each call of next then
 * reads on from the same socket, buffer and parser, which live together in State. An empty piece
 * marks the end of the body.
 */
#include "base/http/download.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <utility>

#include "base/http/detail/plain_connect.hpp"
#include "base/http/user_agent.hpp"

namespace base::http {

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

struct Download::State {
  // Beast's parser limits a body's size by default, which would cut off a large download; as the
  // body passes through in pieces, no limit is needed.
  explicit State(const asio::any_io_executor& executor) : socket(executor) { parser.body_limit(boost::none); }

  tcp::socket socket;
  // Reading the head may take in the first bytes of the body too. They wait here for next, so the
  // buffer must outlive open.
  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::buffer_body> parser;
  DownloadHead head;
  std::array<char, kPiece> piece{};
};

// These members are defined here because destroying the unique_ptr needs the complete State.
Download::Download(std::unique_ptr<State> state) : state_(std::move(state)) {}
Download::Download(Download&&) noexcept = default;
Download& Download::operator=(Download&&) noexcept = default;
Download::~Download() = default;

const DownloadHead& Download::head() const { return state_->head; }

// The time limit covers connecting alone. Any status opens a Download, a 404 or a redirect
// included, so callers must look at head() before they use the body.
asio::awaitable<std::expected<Download, std::string>> Download::open(std::string url,
                                                                    std::chrono::milliseconds connect_timeout) {
  const auto target = detail::plain_target(url, "http");
  if (!target) co_return std::unexpected(target.error());
  auto state = std::make_unique<State>(co_await asio::this_coro::executor);
  if (auto connected = co_await detail::connect_within(state->socket, *target, url, connect_timeout); !connected)
    co_return std::unexpected(std::move(connected.error()));

  bhttp::request<bhttp::empty_body> request{bhttp::verb::get, target->path_and_query, 11};
  request.set(bhttp::field::host, target->host);
  request.set(bhttp::field::user_agent, kUserAgent);
  auto [write_ec, written] = co_await bhttp::async_write(state->socket, request, kTuple);
  if (write_ec) co_return std::unexpected("asking " + url + ": " + write_ec.message());
  auto [read_ec, read] = co_await bhttp::async_read_header(state->socket, state->buffer, state->parser, kTuple);
  if (read_ec) co_return std::unexpected("reading the answer of " + url + ": " + read_ec.message());

  const auto& answer = state->parser.get();
  state->head.status = static_cast<std::uint16_t>(answer.result_int());
  for (const auto& field : answer) state->head.headers.add(std::string(field.name_string()), std::string(field.value()));
  co_return Download(std::move(state));
}

asio::awaitable<std::expected<std::string, std::string>> Download::next() {
  auto& state = *state_;
  // A chunked body can yield a read that only parsed a chunk's header: read on until bytes come.
  while (!state.parser.is_done()) {
    // The parser moves this pointer and shrinks this size as it fills the piece, so both are set
    // afresh for every read.
    auto& body = state.parser.get().body();
    body.data = state.piece.data();
    body.size = state.piece.size();
    auto [ec, read] = co_await bhttp::async_read_some(state.socket, state.buffer, state.parser, kTuple);
    // The size now tells the room left: 65536 less a remainder of 64536 means 1000 bytes came.
    const std::size_t got = state.piece.size() - body.size;
    // need_buffer only says that the piece is full, and end_of_stream that the peer has finished;
    // neither is a failure.
    if (ec && ec != bhttp::error::need_buffer && ec != bhttp::error::end_of_stream) co_return std::unexpected(ec.message());
    // Bytes are handed out before the end is looked at, so a last piece is not lost. The string is
    // a copy, which leaves the piece free for the next read.
    if (got > 0) co_return std::string(state.piece.data(), got);
    if (ec == bhttp::error::end_of_stream) break;
  }
  co_return std::string();
}

}  // namespace base::http
