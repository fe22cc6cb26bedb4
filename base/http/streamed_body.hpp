#pragma once
// A body that a handler writes piece by piece for as long as it likes: each piece goes out at once as
// one chunk. The body ends when the handler's coroutine returns, or when the client goes away (it is
// then cancelled at its next wait); the connection closes after it.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string_view>

namespace base::http {

class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // Sends the bytes and waits until they are written; false once the client is gone.
  virtual boost::asio::awaitable<bool> write(std::string_view bytes) = 0;
};

using StreamedBody = std::function<boost::asio::awaitable<void>(BodyWriter&)>;

}  // namespace base::http
