#pragma once
// The socket types of the server core, one for TCP and Unix connections alike; seen only by the
// core's own sources.
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/beast/core/basic_stream.hpp>

namespace base::http::detail {

using Socket = boost::asio::generic::stream_protocol::socket;
using Stream = boost::beast::basic_stream<boost::asio::generic::stream_protocol>;

}  // namespace base::http::detail
