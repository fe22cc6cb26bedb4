#pragma once
// Writes an answer whose body is streamed: the header with chunked transfer coding, then each piece
// the handler writes as one chunk, then the last chunk. The client's going away (its end of the
// connection becoming readable at its end) cancels the handler; a graceful stop of the server ends
// the stream like an idle wait.
#include <boost/asio/awaitable.hpp>

#include "base/http/detail/connection_set.hpp"
#include "base/http/detail/stream.hpp"
#include "base/http/method.hpp"
#include "base/http/response.hpp"
#include "base/http/server.hpp"

namespace base::http::detail {

boost::asio::awaitable<void> write_streamed(Stream& stream, Method method, unsigned version, Response response,
                                            const Timings& timings, ConnectionControl& control);

}  // namespace base::http::detail
