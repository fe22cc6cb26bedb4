#pragma once
// A read of the bytes a socket already holds, never a wait for more: for the server's loops that wait
// for readiness first and then read. The reactor may report a readiness whose bytes an earlier read
// already took, and a blocking read then would hold a runtime thread until the peer sends again.
#include <cstddef>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "base/http/detail/stream.hpp"

namespace base::http::detail {

// The count read (0 at the peer's end), nothing when the socket holds no bytes now, or the error in `ec`.
std::optional<std::size_t> read_waiting(Socket& socket, boost::asio::mutable_buffer into,
                                        boost::system::error_code& ec);

}  // namespace base::http::detail
