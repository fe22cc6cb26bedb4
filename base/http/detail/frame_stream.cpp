#include "base/http/detail/frame_stream.hpp"

#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

namespace base::http::detail {

namespace {

// The pieces a single sendmsg is given at most; the kernel takes no more than IOV_MAX (1024).
constexpr std::size_t kPiecesAtOnce = 64;

std::size_t size_of(std::span<const iovec> pieces) {
  std::size_t size = 0;
  for (const auto& piece : pieces) size += piece.iov_len;
  return size;
}

// The bytes of `pieces` after the first `skip`.
std::string rest_of(std::span<const iovec> pieces, std::size_t skip) {
  std::string rest;
  rest.reserve(size_of(pieces) - skip);
  for (const auto& piece : pieces) {
    const auto* bytes = static_cast<const char*>(piece.iov_base);
    const std::size_t skipped = std::min(skip, piece.iov_len);
    rest.append(bytes + skipped, piece.iov_len - skipped);
    skip -= skipped;
  }
  return rest;
}

}  // namespace

std::size_t send_at_once(int socket, std::span<const iovec> pieces, std::error_code& error) {
  error = {};
  std::size_t written = 0;
  std::size_t first = 0;  // the piece the next send starts in, `skip` bytes into it
  std::size_t skip = 0;
  for (;;) {
    while (first < pieces.size() && pieces[first].iov_len == skip) {  // written, or empty
      ++first;
      skip = 0;
    }
    if (first == pieces.size()) return written;
    iovec window[kPiecesAtOnce];
    std::size_t count = 0;
    std::size_t wanted = 0;
    for (auto piece = first; piece < pieces.size() && count < kPiecesAtOnce; ++piece) {
      window[count] = pieces[piece];
      if (count == 0) {
        window[0].iov_base = static_cast<char*>(window[0].iov_base) + skip;
        window[0].iov_len -= skip;
      }
      wanted += window[count++].iov_len;
    }
    msghdr message{};
    message.msg_iov = window;
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) error = std::error_code(errno, std::system_category());
      return written;
    }
    written += static_cast<std::size_t>(sent);
    for (auto left = static_cast<std::size_t>(sent); left > 0;) {
      const std::size_t in_piece = std::min(left, pieces[first].iov_len - skip);
      skip += in_piece;
      left -= in_piece;
      if (skip == pieces[first].iov_len) {
        ++first;
        skip = 0;
      }
    }
    if (static_cast<std::size_t>(sent) < wanted) return written;  // the socket is full
  }
}

FrameStream::FrameStream(Stream stream) : next_(std::move(stream)), socket_(next_.socket().native_handle()) {}

FrameStream::Written FrameStream::write_now(std::span<const iovec> pieces, std::error_code& error) {
  error = {};
  if (!take_on_strand()) return {};
  const std::size_t written = send_at_once(socket_, pieces, error);
  if (error || written == size_of(pieces)) {
    pass_turn();
    return {written, false};
  }
  return {written, true};
}

bool FrameStream::try_hold_outside() {
  unsigned free = 0;
  return turn_.compare_exchange_strong(free, kHeld | kOutside, std::memory_order_acquire, std::memory_order_relaxed);
}

void FrameStream::write_outside(std::span<const iovec> pieces, std::shared_ptr<void> owner) {
  std::error_code error;
  const std::size_t written = send_at_once(socket_, pieces, error);
  if (error || written == size_of(pieces)) {
    release();
    return;
  }
  // The rest goes out from the strand, where a close ends the write instead of racing it.
  auto rest = std::make_shared<std::string>(rest_of(pieces, written));
  // Held on the strand from here: writes parked there follow the rest in turn.
  turn_.fetch_and(~(kOutside | kParked), std::memory_order_release);
  boost::asio::post(next_.get_executor(), [this, rest = std::move(rest), owner = std::move(owner)]() mutable {
    strand_holds_ = true;
    boost::asio::async_write(next_, boost::asio::buffer(*rest),
                             [this, rest, owner = std::move(owner)](boost::beast::error_code, std::size_t) {
                               pass_turn();
                             });
  });
}

void FrameStream::shut_outside() {
  turn_.fetch_or(kClosed, std::memory_order_acq_rel);
  // A send from outside is one non-blocking system call: it leaves the socket in moments.
  while (turn_.load(std::memory_order_acquire) & kOutside) std::this_thread::yield();
}

void FrameStream::close(boost::beast::error_code& error) {
  shut_outside();
  next_.socket().close(error);
}

bool FrameStream::take_on_strand() {
  if (strand_holds_ || !waiting_.empty()) return false;
  unsigned state = turn_.load(std::memory_order_relaxed);
  while (!(state & kHeld)) {
    if (turn_.compare_exchange_weak(state, (state | kHeld) & ~kParked, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
      strand_holds_ = true;
      return true;
    }
  }
  return false;
}

void FrameStream::park(std::move_only_function<void()> write) {
  waiting_.push_back(std::move(write));
  if (strand_holds_) return;  // the holder here hands the turn on
  // Held from outside: the holder resumes the strand's writes when it lets go, unless it let go already.
  if (!(turn_.fetch_or(kParked, std::memory_order_acq_rel) & kHeld)) {
    boost::asio::post(next_.get_executor(), [this] { resume(); });
  }
}

void FrameStream::pass_turn() {
  if (waiting_.empty()) {
    strand_holds_ = false;
    release();
    return;
  }
  auto next = std::move(waiting_.front());
  waiting_.pop_front();
  boost::asio::post(next_.get_executor(), std::move(next));
}

// Writes parked on the strand get the turn straight from the holder outside, so that a fan-out
// writing often cannot take it again before them for as long as it keeps writing.
void FrameStream::release() {
  unsigned state = turn_.load(std::memory_order_relaxed);
  for (;;) {
    const unsigned kept = state & kClosed;
    if (!(state & kParked)) {
      if (turn_.compare_exchange_weak(state, kept, std::memory_order_release, std::memory_order_relaxed)) return;
      continue;
    }
    if (turn_.compare_exchange_weak(state, kept | kHeld, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      boost::asio::post(next_.get_executor(), [this] {
        strand_holds_ = true;
        pass_turn();
      });
      return;
    }
  }
}

// The turn was let go between a write's parking and its word to the holder: nobody is left to hand
// it over, so the strand takes it itself, or parks again behind whoever took it first.
void FrameStream::resume() {
  if (strand_holds_ || waiting_.empty()) return;
  unsigned state = turn_.load(std::memory_order_relaxed);
  while (!(state & kHeld)) {
    if (turn_.compare_exchange_weak(state, (state | kHeld) & ~kParked, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
      strand_holds_ = true;
      pass_turn();
      return;
    }
  }
  if (!(turn_.fetch_or(kParked, std::memory_order_acq_rel) & kHeld)) {
    boost::asio::post(next_.get_executor(), [this] { resume(); });
  }
}

void beast_close_socket(FrameStream& stream) {
  boost::beast::error_code ignored;
  stream.close(ignored);
}

}  // namespace base::http::detail
