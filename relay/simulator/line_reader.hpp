#pragma once
// A child's output read line by line, through a buffer of 8,192 bytes, without holding a thread.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "base/process/pipe_stream.hpp"

namespace relay::simulator {

class LineReader {
 public:
  explicit LineReader(base::process::PipeStream stream) : stream_(std::move(stream)) {}

  // The next line without its line feed (and a carriage return before it); none at the end of the
  // stream or on a read error. A last line without a line feed is a line.
  boost::asio::awaitable<std::optional<std::string>> next_line();

 private:
  base::process::PipeStream stream_;
  std::string pending_;
  bool ended_ = false;
};

// Reads and drops lines until the stream ends or fails, so that the child never blocks on a full pipe.
boost::asio::awaitable<void> drain_lines(std::shared_ptr<LineReader> reader);

}  // namespace relay::simulator
