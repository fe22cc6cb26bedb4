/*
 * Serves a chat's document requests, each a POST with the operation in its body. handle()
 * authenticates, checks the method, finds the chat's working directory and parses the body, in
 * that order, then sends resolve and media down their own paths. Every other operation goes to the
 * document service; a listing of the root gains what the chat made, and operations other than read
 * and list are announced through the hub.
 */
#include "relay/routes/documents/routes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/async/blocking.hpp"
#include "core/read.hpp"
#include "pi/documents/request.hpp"
#include "pi/documents/service.hpp"
#include "relay/error.hpp"
#include "relay/hub/hub.hpp"
#include "relay/json_response.hpp"
#include "relay/protocol/server_messages.hpp"
#include "relay/routes/documents/made.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/state/session_list.hpp"

namespace relay::routes::documents {

namespace {

using base::http::Response;
using pi::documents::DocumentRequest;

constexpr std::string_view kInvalidRequest = "invalid document request";
constexpr std::string_view kBadHeaderValue = "failed to parse header value";

// Visible text, spaces and tabs, and bytes above 127: what may stand in a header field's value.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // char may be signed; without the cast a byte above 127 could be negative and fail the range
    // test.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
  });
}

bool lists_root(const DocumentRequest& request) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::string_view path = request.path;
  const auto first = path.find_first_not_of(kSpace);
  // Trims both ends, so " . " becomes "."; a path of nothing but spaces has no first character and
  // must not reach substr, which would throw.
  path = first == std::string_view::npos ? std::string_view{} : path.substr(first, path.find_last_not_of(kSpace) - first + 1);
  return request.operation == "list" && (path.empty() || path == ".");
}

boost::asio::awaitable<Response> resolve(std::shared_ptr<pi::documents::DocumentService> documents, std::string cwd,
                                         std::vector<core::protocol::FileReference> references) {
  // Named: g++ 12 destroys a temporary inside co_await twice.
  auto job = [documents = std::move(documents), cwd = std::move(cwd), references = std::move(references)] {
    return documents->resolve_references(cwd, references);
  };
  auto resolved = co_await base::async::run_blocking(std::move(job));
  if (!resolved) co_return ApiError{500, resolved.error().message}.into_response();
  auto items = nlohmann::json::array();
  for (const auto& item : *resolved) {
    // An unresolved reference is written as null, not dropped, so the items keep their places in
    // the result.
    items.push_back(item ? nlohmann::json{{"kind", item->kind}, {"path", item->path}} : nlohmann::json(nullptr));
  }
  co_return json_response(200, {{"resolved", std::move(items)}});
}

}  // namespace

Response media(const pi::documents::DocumentService& documents, std::string_view cwd, std::string_view path) {
  auto file = documents.read_media(cwd, path);
  if (!file) return ApiError::conflict(file.error().message).into_response();
  // The type ends up in a header, so one with a control character such as a line break is refused
  // before the response is built.
  if (!valid_header_value(file->media_type)) return ApiError{500, std::string(kBadHeaderValue)}.into_response();
  Response answer;
  answer.headers.add("content-type", std::move(file->media_type));
  answer.headers.add("cache-control", "no-store");
  // Browsers are told not to guess another type from the bytes, and to give a file opened as a
  // page an opaque origin and no scripts.
  answer.headers.add("x-content-type-options", "nosniff");
  answer.headers.add("content-security-policy", "sandbox");
  answer.body = std::move(file->bytes);
  return answer;
}

boost::asio::awaitable<Response> handle(state::Access& access, state::SessionList& list,
                                        std::shared_ptr<pi::documents::DocumentService> documents, pi::RpcManager& rpc,
                                        Hub& hub, base::http::Request& request) {
  auto session_id = require_session_auth(access, request.query(), request.headers);
  if (!session_id) co_return std::move(session_id.error()).into_response();
  if (request.method != base::http::Method::post) co_return ApiError::method_not_allowed().into_response();
  auto session = list.document_session(*session_id);
  if (!session) co_return std::move(session.error()).into_response();
  // The directory comes from the chat's session, not from the request's body.
  const std::string cwd = session->cwd;
  // The reader's own text names members and positions; the caller is told only that the body is wrong.
  auto parsed = core::read::from_text<DocumentRequest>(request.body);
  if (!parsed) co_return ApiError::bad_request(std::string(kInvalidRequest)).into_response();
  DocumentRequest& body = *parsed;

  // These two operations return here, so they never reach the broadcast.
  if (body.operation == "resolve") co_return co_await resolve(documents, cwd, std::move(body.references));
  if (body.operation == "media") co_return media(*documents, cwd, body.path);

  auto result = documents->execute(*session_id, cwd, body);
  if (!result) co_return ApiError::conflict(result.error().message).into_response();
  // The object check is needed: writing a member by name into an array or a text would throw.
  if (lists_root(body) && result->is_object()) {
    const auto entries = co_await made(documents, rpc, *session_id, cwd);
    if (!entries.empty()) {
      auto listed = nlohmann::json::array();
      for (const auto& entry : entries) listed.push_back(core::protocol::to_value(entry));
      (*result)["made"] = std::move(listed);
    }
  }
  auto answer = json_response(200, std::move(*result));
  // Reached only after execute succeeded, so a failed operation is not announced.
  if (body.operation != "read" && body.operation != "list") {
    const bool from_panel = visible_header(request.headers, kDocumentUiHeader) == "true";
    // True for a create or open from outside the panel; the same create with the panel's header
    // set to "true" is still broadcast, with open false.
    const bool open = (body.operation == "create" || body.operation == "open") && !from_panel;
    hub.broadcast({std::nullopt, server_messages::document_changed(*session_id, body.path, open)});
  }
  co_return answer;
}

}  // namespace relay::routes::documents
