/*
 * Gives coroutines access to one non-blocking pipe descriptor. Reads go through the library's
 * asynchronous read, while writes are tried directly and wait for the descriptor only when the
 * pipe is full. Failures of the awaited operations come back as values, since kTuple makes them
 * yield an error code instead of throwing.
 */
#include "base/process/pipe_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>

#include <cerrno>

#include "base/process/pipe_write.hpp"

namespace asio = boost::asio;

namespace base::process {

struct PipeStream::Impl {
  asio::posix::stream_descriptor descriptor;
};

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<PipeStream, std::error_code> PipeStream::open(asio::any_io_executor executor, fs::UniqueFd fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Without O_NONBLOCK a write to a full pipe would hold the thread instead of failing with
  // EAGAIN. The flag belongs to the open file description, so descriptors duplicated from this one
  // share it.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) return std::unexpected(last_error());
  return PipeStream(std::make_unique<Impl>(Impl{asio::posix::stream_descriptor(std::move(executor), fd.release())}));
}

PipeStream::PipeStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeStream::PipeStream(PipeStream&&) noexcept = default;
PipeStream& PipeStream::operator=(PipeStream&&) noexcept = default;
PipeStream::~PipeStream() = default;

asio::awaitable<std::expected<std::size_t, std::error_code>> PipeStream::read_some(std::span<char> buffer) {
  auto [error, n] = co_await impl_->descriptor.async_read_some(asio::buffer(buffer.data(), buffer.size()), kTuple);
  if (error == asio::error::eof) co_return 0;
  if (error) co_return std::unexpected(std::error_code(error));
  co_return n;
}

// `bytes` is only a view, so its storage must live until the coroutine finishes. After an error,
// part of it may already be in the pipe.
asio::awaitable<std::expected<void, std::error_code>> PipeStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // The library's own write would raise SIGPIPE at a child that has gone.
    const auto written = write_some_to_pipe(impl_->descriptor.native_handle(), bytes);
    if (written) {
      // When the pipe takes 60 of 100 bytes, the next try offers the last 40.
      bytes.remove_prefix(*written);
      continue;
    }
    if (written.error() != std::errc::resource_unavailable_try_again) co_return std::unexpected(written.error());
    auto [error] = co_await impl_->descriptor.async_wait(asio::posix::stream_descriptor::wait_write, kTuple);
    if (error) co_return std::unexpected(std::error_code(error));
  }
  co_return std::expected<void, std::error_code>{};
}

}  // namespace base::process
