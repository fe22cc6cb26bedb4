// The coding API's route table. It is matched here rather than by the base router because of the order
// the API answers in: the body is parsed first, then the owner's enrolment routes are served, then the
// credential is checked, and only then is the path looked up, so a path or method that no route has
// is answered "not_found" to a principal and "invalid_credential" to anyone else.
#include <optional>
#include <string_view>
#include <variant>

#include "base/json/parse.hpp"
#include "relay/code/errors.hpp"
#include "relay/code/handlers.hpp"
#include "relay/code/request_text.hpp"
#include "relay/code/routes.hpp"
#include "relay/code/scope.hpp"
#include "store/code/store.hpp"

namespace relay::code {

namespace asio = boost::asio;
using base::http::Method;

namespace {

namespace h = handlers;

// A handler answers at once or after a wait.
using Reply = std::variant<Answer, asio::awaitable<Answer>>;

// What a handler is given: the request, the principal the credential names, the path's "{id}" and the
// parsed body.
struct Call {
  const RequestContext& context;
  const Principal& principal;
  std::string_view id;
  nlohmann::json& body;
};

// A path below "/v1/code/": literal segments, "{id}" for any one segment, "{*id}" for all the rest.
// `action` is what the principal's scope must hold before the handler runs; empty when the handler
// checks the scope itself or needs none.
struct Route {
  Method method;
  std::string_view pattern;
  std::string_view action;
  Reply (*handler)(const Call&);
};

// Served before the credential is checked: the socket's owner mark is their access.
struct OwnerRoute {
  Method method;
  std::string_view pattern;
  Answer (*handler)(const RequestContext&, std::string_view id, const nlohmann::json& body);
};

constexpr OwnerRoute kOwnerRoutes[] = {
    {Method::post, "principals", [](const RequestContext& c, std::string_view, const nlohmann::json& body) {
       return h::enrol(c, body);
     }},
    {Method::delete_, "principals/{*id}", [](const RequestContext& c, std::string_view id, const nlohmann::json&) {
       return h::revoke(c, id);
     }},
};

constexpr Route kRoutes[] = {
    {Method::get, "health", "", [](const Call&) -> Reply { return h::health(); }},
    {Method::get, "capabilities", "get", [](const Call& c) -> Reply { return h::capabilities(c.context, c.principal); }},
    {Method::get, "models", "get", [](const Call& c) -> Reply { return h::models(c.context); }},
    {Method::get, "events", "events", [](const Call& c) -> Reply { return h::events(c.context, c.principal); }},
    {Method::get, "sessions", "list", [](const Call& c) -> Reply { return h::session_list(c.context, c.principal); }},
    {Method::post, "sessions", "create",
     [](const Call& c) -> Reply { return h::create_session(c.context, c.principal, c.body); }},
    {Method::get, "sessions/{id}", "get",
     [](const Call& c) -> Reply { return h::session_detail(c.context, c.principal, c.id); }},
    {Method::get, "commands/{id}", "get",
     [](const Call& c) -> Reply { return h::stored_receipt(c.context, c.principal, c.id); }},
    {Method::post, "sessions/{id}/open", "open",
     [](const Call& c) -> Reply { return h::open(c.context, c.principal, c.id); }},
    {Method::get, "sessions/{id}/changes", "changes",
     [](const Call& c) -> Reply { return h::changes(c.context, c.principal, c.id); }},
    {Method::get, "sessions/{id}/messages", "read",
     [](const Call& c) -> Reply { return h::messages(c.context, c.principal, c.id); }},
    // The scope must hold the command's own action, which only the body names.
    {Method::post, "sessions/{id}/commands", "",
     [](const Call& c) -> Reply { return h::session_command(c.context, c.principal, c.id, c.body); }},
    {Method::get, "sessions/{id}/interactions", "interactions",
     [](const Call& c) -> Reply { return h::interactions(c.context, c.principal, c.id); }},
    {Method::post, "interactions/{id}/resolve", "resolve_interaction",
     [](const Call& c) -> Reply { return h::resolve_interaction(c.context, c.principal, c.id, c.body); }},
};

// The "{id}" or "{*id}" part of `path` when the path matches the pattern (empty when the pattern has
// none); nothing otherwise.
std::optional<std::string_view> match(std::string_view pattern, std::string_view path) {
  std::string_view id;
  for (;;) {
    const auto pattern_end = pattern.find('/');
    const auto wanted = pattern.substr(0, pattern_end);
    if (wanted == "{*id}") return path;
    const auto path_end = path.find('/');
    const auto segment = path.substr(0, path_end);
    if (wanted == "{id}") {
      id = segment;
    } else if (wanted != segment) {
      return std::nullopt;
    }
    if (pattern_end == std::string_view::npos || path_end == std::string_view::npos) {
      return pattern_end == path_end ? std::optional(id) : std::nullopt;
    }
    pattern.remove_prefix(pattern_end + 1);
    path.remove_prefix(path_end + 1);
  }
}

// The route for the request and its "{id}"; none when no route has this path and method.
template <class Table>
auto find_route(const Table& table, Method method, std::string_view path)
    -> std::optional<std::pair<const std::ranges::range_value_t<Table>*, std::string_view>> {
  for (const auto& route : table) {
    if (route.method != method) continue;
    if (auto id = match(route.pattern, path)) return std::pair{&route, *id};
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<Answer> handle_request(const RequestContext& context) {
  const auto rest = context.path.starts_with(kPathPrefix) ? context.path.substr(kPathPrefix.size()) : std::string_view();

  nlohmann::json body;
  if (!context.body.empty()) {
    auto parsed = base::json::parse(context.body);
    if (!parsed) co_return std::unexpected(bad_request(std::string_view(parsed.error().message)));
    body = std::move(*parsed);
  }

  if (const auto owner_route = find_route(kOwnerRoutes, context.method, rest)) {
    co_return owner_route->first->handler(context, owner_route->second, body);
  }

  auto principal = context.relay->code->authenticate(bearer_token(context.headers));
  if (!principal) co_return std::unexpected(invalid_credential());

  const auto found = find_route(kRoutes, context.method, rest);
  if (!found) co_return std::unexpected(not_found(rest));
  const auto& [route, id] = *found;
  if (!route->action.empty()) {
    if (auto scope = granted(*principal, route->action); !scope) co_return std::unexpected(std::move(scope.error()));
  }
  const Call call{context, *principal, id, body};
  auto reply = route->handler(call);
  if (auto* now = std::get_if<Answer>(&reply)) co_return std::move(*now);
  co_return co_await std::move(std::get<asio::awaitable<Answer>>(reply));
}

}  // namespace relay::code
