#pragma once
// Lines in and lines out on file descriptors without blocking a runtime thread: pipes and terminals are
// waited on, regular files read and written at once. Each descriptor is duplicated, so the caller's
// stays open; a wait is cancelled with the awaiting coroutine.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace app::code_cli {

// Where the client reads and writes: its standard streams unless a test hands it others.
struct Stdio {
  int input = 0;
  int output = 1;
};

class LineReader {
 public:
  static std::expected<LineReader, std::string> open(boost::asio::any_io_executor executor, int fd);

  // The next line without its line feed, nothing at the end of input, or the read error's text. The
  // last line may lack its line feed.
  boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> read_line();

 private:
  explicit LineReader(boost::asio::posix::stream_descriptor input) : input_(std::move(input)) {}

  boost::asio::posix::stream_descriptor input_;
  std::string pending_;  // read past the last line handed out
  bool ended_ = false;
};

class LineWriter {
 public:
  static std::expected<LineWriter, std::string> open(boost::asio::any_io_executor executor, int fd);

  // The text and a line feed, written whole.
  boost::asio::awaitable<std::expected<void, std::string>> write_line(std::string_view text);

 private:
  explicit LineWriter(boost::asio::posix::stream_descriptor output) : output_(std::move(output)) {}

  boost::asio::posix::stream_descriptor output_;
};

}  // namespace app::code_cli
