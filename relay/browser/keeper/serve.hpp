#pragma once
// The keeper's work: the browser's debugging pipe served on the keeper's Unix socket to every process of
// this user that connects, each as if it had the browser to itself (router.hpp), until the browser's
// end of the pipe closes. A peer of another user is let go before anything is read from it, whatever
// the socket file's mode would let through.
#include <boost/asio/awaitable.hpp>

#include "base/fs/unique_fd.hpp"
#include "relay/browser/message_stream.hpp"

namespace relay::browser::keeper {

// The largest message a client may send; a longer one ends its connection.
inline constexpr std::size_t kClientMessageLimit = 256 * 1024 * 1024;

// `listener` is the listening socket; `to_browser` the pipe the browser reads, `from_browser` the one
// it writes. Runs on the strand it is started on (base::async::spawn gives it one), with every
// connection's tasks beside it; when it ends, they have ended too.
boost::asio::awaitable<void> serve(base::fs::UniqueFd listener, MessageStream to_browser,
                                   MessageStream from_browser);

}  // namespace relay::browser::keeper
