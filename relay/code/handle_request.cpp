#include <vector>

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

std::vector<std::string_view> segments(std::string_view rest) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = rest.find('/', start);
    parts.push_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

template <class Handler>
asio::awaitable<Answer> when_granted(const Principal& principal, std::string_view action, Handler handler) {
  if (auto scope = granted(principal, action); !scope) co_return std::unexpected(std::move(scope.error()));
  co_return co_await handler();
}

// The routes a principal reaches with its token, after the credential step.
asio::awaitable<Answer> dispatch(const RequestContext& context, const Principal& principal, std::string_view rest,
                                 nlohmann::json& body) {
  namespace h = handlers;
  const auto parts = segments(rest);
  const auto method = context.method;
  const auto get = method == Method::get;
  const auto post = method == Method::post;
  const auto sync = [](Answer answer) -> asio::awaitable<Answer> { co_return answer; };

  if (parts.size() == 1) {
    const auto name = parts[0];
    if (get && name == "health") co_return h::health();
    if (get && name == "capabilities")
      co_return co_await when_granted(principal, "get", [&] { return sync(h::capabilities(context, principal)); });
    if (get && name == "models") co_return co_await when_granted(principal, "get", [&] { return h::models(context); });
    if (get && name == "events")
      co_return co_await when_granted(principal, "events", [&] { return sync(h::events(context, principal)); });
    if (get && name == "sessions")
      co_return co_await when_granted(principal, "list", [&] { return h::session_list(context, principal); });
    if (post && name == "sessions")
      co_return co_await when_granted(principal, "create",
                                      [&] { return sync(h::create_session(context, principal, body)); });
  }
  if (parts.size() == 2) {
    const auto id = parts[1];
    if (get && parts[0] == "sessions")
      co_return co_await when_granted(principal, "get", [&] { return h::session_detail(context, principal, id); });
    if (get && parts[0] == "commands")
      co_return co_await when_granted(principal, "get",
                                      [&] { return sync(h::stored_receipt(context, principal, id)); });
  }
  if (parts.size() == 3) {
    const auto id = parts[1];
    const auto leaf = parts[2];
    if (parts[0] == "sessions") {
      if (post && leaf == "open")
        co_return co_await when_granted(principal, "open", [&] { return sync(h::open(context, principal, id)); });
      if (get && leaf == "changes")
        co_return co_await when_granted(principal, "changes", [&] { return h::changes(context, principal, id); });
      if (get && leaf == "messages")
        co_return co_await when_granted(principal, "read", [&] { return h::messages(context, principal, id); });
      if (post && leaf == "commands") co_return h::session_command(context, principal, id, body);
      if (get && leaf == "interactions")
        co_return co_await when_granted(principal, "interactions",
                                        [&] { return sync(h::interactions(context, principal, id)); });
    }
    if (post && parts[0] == "interactions" && leaf == "resolve")
      co_return co_await when_granted(principal, "resolve_interaction",
                                      [&] { return sync(h::resolve_interaction(context, principal, id, body)); });
  }
  co_return std::unexpected(not_found(rest));
}

}  // namespace

asio::awaitable<Answer> handle_request(const RequestContext& context) {
  const auto rest = context.path.starts_with(kPathPrefix) ? context.path.substr(kPathPrefix.size()) : std::string_view();

  nlohmann::json body;
  if (!context.body.empty()) {
    try {
      body = nlohmann::json::parse(context.body);
    } catch (const nlohmann::json::parse_error& error) {
      co_return std::unexpected(bad_request(std::string_view(error.what())));
    }
  }

  if (rest == "principals" && context.method == Method::post) co_return handlers::enrol(context, body);
  if (rest.starts_with("principals/") && context.method == Method::delete_)
    co_return handlers::revoke(context, rest.substr(std::string_view("principals/").size()));

  auto principal = context.relay->code->authenticate(bearer_token(context.headers));
  if (!principal) co_return std::unexpected(invalid_credential());

  const auto parts = segments(rest);
  if (parts.size() == 3 && parts[0] == "sessions" && parts[2] == "commands" && body.is_object()) {
    auto control = context.relay->code->control_id(parts[1]);
    if (!control) co_return std::unexpected(storage_unavailable(control.error()));
    body["session_id"] = *control;
  }
  co_return co_await dispatch(context, *principal, rest, body);
}

}  // namespace relay::code
