#pragma once
// GET /api/sessions: the chats of this Mac. GET /api/sessions/{id} (or {id}/messages): one chat's
// summary with its transcript. Both only read, for an authenticated device.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace relay::state {
class Access;
class SessionList;
class Transcripts;
}  // namespace relay::state

namespace relay::routes::sessions {

boost::asio::awaitable<base::http::Response> list(state::Access& access, state::SessionList& session_list,
                                                  base::http::Request& request);
// Also the handler of "/api/sessions/", whose empty id is refused.
boost::asio::awaitable<base::http::Response> transcript(state::Access& access, state::Transcripts& transcripts,
                                                        base::http::Request& request);

// The chat that the path after "/api/sessions/" names: a "/messages" suffix dropped, then every
// leading and trailing "/".
std::string session_id_from(std::string_view rest);

}  // namespace relay::routes::sessions
