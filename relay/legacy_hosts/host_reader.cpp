#include "relay/legacy_hosts/host_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace asio = boost::asio;

namespace relay::legacy_hosts {

namespace {
constexpr std::size_t kReaderCapacity = 262'144;
}  // namespace

HostReader::HostReader(base::net::UnixSocket socket) : socket_(std::move(socket)) { buffer_.reserve(kReaderCapacity); }

asio::awaitable<std::expected<std::string, std::error_code>> HostReader::read_line() {
  std::size_t length = 0;
  if (ended_) {
    // A read after the end of the stream may wait forever, so what is left is handed out unread.
    const auto newline = buffer_.find('\n');
    length = newline == std::string::npos ? buffer_.size() : newline + 1;
  } else {
    auto [error, read] = co_await asio::async_read_until(socket_, asio::dynamic_buffer(buffer_), '\n',
                                                         asio::as_tuple(asio::use_awaitable));
    if (error && error != asio::error::eof)
      co_return std::unexpected(std::error_code(error.value(), std::system_category()));
    // At the end of the stream the last bytes come without their newline.
    ended_ = static_cast<bool>(error);
    length = ended_ ? buffer_.size() : read;
  }
  std::string line = buffer_.substr(0, length);
  buffer_.erase(0, length);
  co_return line;
}

std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace relay::legacy_hosts
