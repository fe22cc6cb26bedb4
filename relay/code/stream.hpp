#pragma once
// The coding event log as a stream of server-sent events: each new page of the caller's events, soon
// after it is written, under the cursor after it as the event id, so that a client that reconnects
// with that id receives exactly what it has not seen.
#include <memory>
#include <string_view>

#include "base/http/headers.hpp"
#include "base/http/response.hpp"
#include "relay/code/relay_parts.hpp"
#include "relay/code/timings.hpp"

namespace relay::code {

inline constexpr std::uint64_t kStreamPageSize = 200;

// An error answer, or 200 with the stream as body. The stream ends when the client goes away, when
// the principal is revoked or loses the events action, and when the store fails.
base::http::Response event_stream(std::shared_ptr<const RelayParts> relay, const Timings& timings,
                                  std::string_view query, const base::http::Headers& headers);

}  // namespace relay::code
