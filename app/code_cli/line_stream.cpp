/*
 * Reads and writes whole lines on duplicated descriptors through Asio. The reader gathers chunks
 * in a buffer and hands out one line per call, so bytes past a line feed wait there for the next
 * call. The writer adds the line feed and sends text and feed from one buffer.
 */
#include "app/code_cli/line_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/os_error.hpp"

namespace app::code_cli {
namespace {

namespace asio = boost::asio;
constexpr std::size_t kReadChunk = 64 * 1024;

std::expected<asio::posix::stream_descriptor, std::string> duplicate(asio::any_io_executor executor, int fd) {
  // The copy gets number 3 or higher, so it cannot land on a standard stream that happens to be
  // closed, and it is closed when the process executes another program.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return std::unexpected(base::last_os_error_text());
  boost::system::error_code error;
  asio::posix::stream_descriptor stream(executor);
  stream.assign(copy, error);
  // The stream does not own the copy until assign succeeds, so it must be closed by hand here.
  if (error) {
    ::close(copy);
    return std::unexpected(error.message());
  }
  return stream;
}

}  // namespace

std::expected<LineReader, std::string> LineReader::open(asio::any_io_executor executor, int fd) {
  auto input = duplicate(std::move(executor), fd);
  if (!input) return std::unexpected(std::move(input.error()));
  return LineReader(std::move(*input));
}

asio::awaitable<std::expected<std::optional<std::string>, std::string>> LineReader::read_line() {
  for (;;) {
    // One read may bring several lines: "a\nb\nc" yields "a" and "b" without reading again, and
    // "c" waits for more input or the end.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      co_return line;
    }
    if (ended_) {
      if (pending_.empty()) co_return std::nullopt;
      // Empties the buffer as it hands out the unfinished last line, so the next call reports the
      // end.
      co_return std::exchange(pending_, {});
    }
    std::string chunk(kReadChunk, '\0');
    const auto [error, count] = co_await input_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    pending_.append(chunk, 0, count);
    if (error == asio::error::eof) {
      ended_ = true;
    } else if (error) {
      co_return std::unexpected(error.message());
    }
  }
}

std::expected<LineWriter, std::string> LineWriter::open(asio::any_io_executor executor, int fd) {
  auto output = duplicate(std::move(executor), fd);
  if (!output) return std::unexpected(std::move(output.error()));
  return LineWriter(std::move(*output));
}

asio::awaitable<std::expected<void, std::string>> LineWriter::write_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  // Repeats partial writes until the line is out or fails. The line lives in the coroutine's frame
  // and so outlasts the wait; two calls on one writer must not overlap, or their pieces could mix.
  const auto [error, count] = co_await asio::async_write(output_, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
  (void)count;
  if (error) co_return std::unexpected(error.message());
  co_return std::expected<void, std::string>{};
}

}  // namespace app::code_cli
