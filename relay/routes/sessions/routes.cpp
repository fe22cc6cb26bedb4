/*
 * Serves the chat list and single transcripts, checking the device before the state is asked for
 * anything. An error from the state becomes the answer as it is; a result is wrapped in a JSON
 * object. That object is joined from text which to_text() has already written, not built as a JSON
 * tree, so each piece must be a complete JSON value.
 */
#include "relay/routes/sessions/routes.hpp"

#include "relay/error.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/guards.hpp"
#include "relay/state/session_list.hpp"
#include "relay/state/transcripts.hpp"

namespace relay::routes::sessions {

namespace {

constexpr std::string_view kMessagesSuffix = "/messages";

}  // namespace

std::string session_id_from(std::string_view rest) {
  // The suffix goes before the slashes: "/abc/messages" becomes "/abc" and then "abc", while
  // "/messages" alone leaves an empty id.
  if (rest.size() >= kMessagesSuffix.size() && rest.ends_with(kMessagesSuffix)) rest.remove_suffix(kMessagesSuffix.size());
  const auto first = rest.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  // A character other than "/" is known to exist here, so find_last_not_of() cannot give npos. For
  // "/abc/" first is 1 and last is 3, so 3 - 1 + 1 = 3 characters are kept.
  return std::string(rest.substr(first, rest.find_last_not_of('/') - first + 1));
}

boost::asio::awaitable<base::http::Response> list(state::Access& access, state::SessionList& session_list,
                                                  base::http::Request& request) {
  if (!authenticated_device(access, request.query(), request.headers))
    co_return ApiError::invalid_access_key().into_response();
  auto sessions = co_await session_list.sessions_async();
  if (!sessions) co_return std::move(sessions.error()).into_response();
  std::string text = "{\"sessions\":[";
  for (std::size_t i = 0; i < sessions->size(); ++i) {
    // The comma goes before each entry but the first, so an empty list still gives valid JSON,
    // {"sessions":[]}.
    if (i > 0) text += ',';
    text += core::session::to_text((*sessions)[i]);
  }
  text += "]}";
  co_return json_text_response(200, std::move(text));
}

boost::asio::awaitable<base::http::Response> transcript(state::Access& access, state::Transcripts& transcripts,
                                                        base::http::Request& request) {
  const std::string rest(request.param("rest").value_or(""));
  // Checked before the method and the id, so an unknown caller gets the same refusal whatever else
  // the request holds.
  if (!authenticated_device(access, request.query(), request.headers))
    co_return ApiError::invalid_access_key().into_response();
  // The server answers HEAD with the GET handler; a transcript is too costly to fetch for its headers.
  if (request.method != base::http::Method::get) co_return ApiError::method_not_allowed().into_response();
  const auto session_id = session_id_from(rest);
  if (session_id.empty()) co_return ApiError::bad_request("session id is required").into_response();
  auto found = co_await transcripts.transcript(session_id);
  if (!found) co_return std::move(found.error()).into_response();
  co_return json_text_response(200, "{\"session\":" + core::session::to_text(found->session) +
                                        ",\"messages\":" + core::session::to_text(found->messages) + "}");
}

}  // namespace relay::routes::sessions
