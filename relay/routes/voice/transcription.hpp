#pragma once
// The parts of POST /api/voice/transcribe (routes.hpp). The recording is the raw request body, its type in Content-Type and an
// optional "language" in the query. The route reads the body itself, so that an upload over the limit
// is refused from its declared length or from the piece that crosses the limit, and is never held
// whole; the rest of it is read and dropped, within bounds, before the 413 goes out.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/multipart.hpp"
#include "base/http/router.hpp"
#include "relay/error.hpp"
#include "relay/voice/timings.hpp"

namespace relay::routes::voice {

// 25 MiB.
inline constexpr std::size_t kRecordingLimit = 26'214'400;

// Reads and drops the rest of the body, `counted` bytes of it read already, until it ends or fails, the
// count passes the drain limit or the drain time is up.
boost::asio::awaitable<void> drain_body(base::http::BodyReader& body, std::size_t counted,
                                        const relay::voice::Timings& timings);

// The query's "language", trimmed, when it is 1 to 16 of "-", ASCII letters and digits.
std::optional<std::string> usable_language(std::string_view query);
void language_part(base::http::MultipartBody& body, const std::optional<std::string>& language);
ApiError unreadable_transcript();

}  // namespace relay::routes::voice
