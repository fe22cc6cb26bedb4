/*
 * Cuts a byte stream into messages at each NUL and writes messages out the same way. Successive
 * reads share one buffer, so when a chunk brings several messages they are handed out one by one
 * before the stream is read again. The two shutdown calls act on a descriptor number that the pipe
 * stream owns.
 */
#include "relay/browser/message_stream.hpp"

#include <sys/socket.h>

#include <span>
#include <utility>

namespace relay::browser {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr char kEnd = '\0';
constexpr std::string_view kEndText{&kEnd, 1};

}  // namespace

std::expected<MessageStream, std::error_code> MessageStream::open(asio::any_io_executor executor,
                                                                  base::fs::UniqueFd fd, std::size_t limit) {
  // Noted before the move, after which fd no longer holds the descriptor.
  const int raw = fd.get();
  auto stream = base::process::PipeStream::open(std::move(executor), std::move(fd));
  if (!stream) return std::unexpected(stream.error());
  return MessageStream(std::move(*stream), raw, limit);
}

MessageStream::MessageStream(base::process::PipeStream stream, int fd, std::size_t limit)
    : stream_(std::move(stream)), fd_(fd), limit_(limit) {}

asio::awaitable<std::optional<std::string>> MessageStream::read() {
  for (;;) {
    // Bytes already searched are skipped: with start_ 10 and scanned_ 5 the search begins at 15.
    const auto end = buffer_.find(kEnd, start_ + scanned_);
    if (end != std::string::npos) {
      std::string message = buffer_.substr(start_, end - start_);
      start_ = end + 1;
      scanned_ = 0;
      co_return message;
    }
    scanned_ = buffer_.size() - start_;
    if (scanned_ > limit_) co_return std::nullopt;
    // What was handed out goes before the next read: only the unfinished message moves.
    buffer_.erase(0, start_);
    start_ = 0;
    const auto filled = buffer_.size();
    buffer_.resize(filled + kChunk);
    const auto got = co_await stream_.read_some(std::span(buffer_.data() + filled, kChunk));
    // Cuts the buffer back to what really arrived; after a failure only the unfinished message
    // remains.
    buffer_.resize(filled + (got ? *got : 0));
    if (!got || *got == 0) co_return std::nullopt;
  }
}

asio::awaitable<bool> MessageStream::write(std::string_view message) {
  const auto written = co_await stream_.write_all(message);
  if (!written) co_return false;
  // The NUL is a second write, so overlapping calls could mix their messages.
  const auto ended = co_await stream_.write_all(kEndText);
  co_return ended.has_value();
}

void MessageStream::finish_writing() { ::shutdown(fd_, SHUT_WR); }

void MessageStream::end() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace relay::browser
