#pragma once
// DevTools messages on a byte stream, as the browser's debugging pipe carries them and the keeper's
// socket serves them: each message is a JSON text followed by a NUL byte. One read and one write may be
// under way at once, from coroutines on one strand.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/process/pipe_stream.hpp"
#include "base/fs/unique_fd.hpp"

namespace relay::browser {

class MessageStream {
 public:
  // Takes the descriptor over. A message longer than `limit` ends the reading, as the end of the
  // stream does.
  static std::expected<MessageStream, std::error_code> open(boost::asio::any_io_executor executor,
                                                            base::fs::UniqueFd fd, std::size_t limit);

  // The next message, without its NUL; none at the end of the stream, after a failure or past the limit.
  boost::asio::awaitable<std::optional<std::string>> read();
  // The message and its NUL; false when the stream takes no more.
  boost::asio::awaitable<bool> write(std::string_view message);
  // For a socket: the other end reads the end of the stream, while this end can still read.
  void finish_writing();
  // For a socket: both ways end; the other end reads the end, and what it writes fails.
  void end();

 private:
  MessageStream(base::process::PipeStream stream, int fd, std::size_t limit);

  base::process::PipeStream stream_;
  int fd_;  // the stream's own descriptor, for shutdown
  std::size_t limit_;
  std::string buffer_;        // read and not yet handed out, from start_ on
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;   // from start_, the bytes already known to hold no NUL
};

}  // namespace relay::browser
