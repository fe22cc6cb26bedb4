#pragma once
// One end of a child's pipe, read or written by coroutines without holding a runtime thread. A write
// to a child that has gone fails with EPIPE instead of SIGPIPE ending this process. Each operation is
// cancelled with the awaiting coroutine.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include "base/fs/unique_fd.hpp"

namespace base::process {

class PipeStream {
 public:
  // Takes the descriptor over and makes it non-blocking.
  static std::expected<PipeStream, std::error_code> open(boost::asio::any_io_executor executor, fs::UniqueFd fd);
  PipeStream(PipeStream&&) noexcept;
  PipeStream& operator=(PipeStream&&) noexcept;
  ~PipeStream();

  // The number of bytes read into `buffer`, 0 at the end of the stream.
  boost::asio::awaitable<std::expected<std::size_t, std::error_code>> read_some(std::span<char> buffer);
  boost::asio::awaitable<std::expected<void, std::error_code>> write_all(std::string_view bytes);

  struct Impl;

 private:
  explicit PipeStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace base::process
