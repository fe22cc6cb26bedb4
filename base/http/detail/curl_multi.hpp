#pragma once
// libcurl's transfers driven by the runtime, with its multi_socket interface: one multi handle for each
// io_context, used on one strand of it only. The sockets libcurl names are watched by the context's
// reactor and its one timer is a steady_timer, so a transfer holds no thread while it waits.
#include <curl/curl.h>

#include <boost/asio/awaitable.hpp>

namespace base::http::detail {

// Runs `easy`, set up by the caller once curl_library() has loaded, on the multi handle of the awaiting coroutine's io_context, and
// resumes the coroutine through its own executor with libcurl's result. Cancelling the coroutine takes
// the transfer out at once and resumes with CURLE_ABORTED_BY_CALLBACK; CURLE_FAILED_INIT when the
// coroutine runs on no io_context or the multi handle could not be made. `easy` stays the caller's.
boost::asio::awaitable<CURLcode> run_transfer(CURL* easy);

}  // namespace base::http::detail
