/*
 * Builds the route table of the admin API and the two checks that guard it. A request to the admin
 * router meets the access key check first and then the handler, which receives the shared backend
 * by reference. The owner check is a separate middleware that this router does not apply itself;
 * it marks the requests it lets through.
 */
#include "app/service/admin_router.hpp"


#include <variant>

#include "app/service/account_routes.hpp"
#include "app/service/admin_routes.hpp"
#include "app/service/group_routes.hpp"
#include "base/crypto/same_secret.hpp"
#include "base/http/peer.hpp"
#include "relay/error.hpp"
#include "relay/state/access.hpp"
#include "relay/state/relay_state.hpp"

namespace app::service {
namespace {

using base::http::Method;
using base::http::Request;
using base::http::Response;

constexpr std::string_view kBearer = "Bearer ";

// Tab and printable ASCII pass. One control character or one byte above 0x7e, such as any byte of
// a UTF-8 "é", refuses the whole header.
bool visible_header_text(std::string_view value) {
  for (const unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::string_view trim_white(std::string_view text) {
  constexpr std::string_view kWhite = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kWhite);
  // Without this case an all-white text would make substr start at npos, which throws.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

void add_route(base::http::Router& router, Method method, std::string_view path, base::http::Handler handler) {
  // The table is fixed and its patterns distinct; a refusal here is a fault of this file.
  if (auto added = router.add(method, path, std::move(handler)); !added) std::abort();
}

}  // namespace

// The scheme is matched exactly, so "bearer abc" is refused, while "Bearer   abc " presents the
// key "abc".
bool access_key_matches(std::string_view authorization, const std::string& token) {
  if (!visible_header_text(authorization) || !authorization.starts_with(kBearer)) return false;
  const auto key = trim_white(authorization.substr(kBearer.size()));
  // An empty key is refused before the comparison, so "Bearer " cannot match even if the token
  // were empty.
  return !key.empty() && base::crypto::same_secret(key, token);
}

base::http::Middleware require_access_key(std::shared_ptr<relay::state::Access> access) {
  return
      [access = std::move(access)](Request& request, const base::http::Next& next) -> boost::asio::awaitable<Response> {
        // Compares the whole path, so a longer path that merely begins with the health path still
        // needs the key.
        if (request.path() != kHealthPath) {
          const auto authorization = request.headers.get("authorization");
          // The token is asked for on each request rather than captured once, so a token changed
          // while the service runs counts from the next request on.
          if (!authorization || !access_key_matches(*authorization, access->token())) {
            co_return relay::ApiError::invalid_access_key().into_response();
          }
        }
        co_return co_await next(request);
      };
}

base::http::Middleware owner_only(uid_t owner) {
  return [owner](Request& request, const base::http::Next& next) -> boost::asio::awaitable<Response> {
    const auto* peer = std::get_if<base::http::UnixPeer>(&request.peer);
    // Fails closed: a peer that is not a Unix socket and a Unix peer whose user id is unknown are
    // both refused, as is another user. The order matters, since each test guards the dereference
    // after it.
    if (peer == nullptr || !peer->uid || *peer->uid != owner) co_return base::http::empty_response(403);
    // Set after the check and before the next handler runs, so handlers further in can rely on it.
    request.marks.emplace(kOwnerMark);
    co_return co_await next(request);
  };
}

base::http::Router admin_router(std::shared_ptr<ServiceBackend> backend) {
  base::http::Router router;
  // Adapts a function taking the backend and the request to the router's handler type. Each
  // handler holds its own shared pointer, so the backend lives at least as long as the routes that
  // refer to it.
  const auto route = [&](auto handler) -> base::http::Handler {
    return [backend, handler](Request& request) { return handler(*backend, request); };
  };
  add_route(router, Method::get, "/v1/desktop/health", route(health));
  add_route(router, Method::get, "/v1/desktop/bootstrap", route(bootstrap));
  add_route(router, Method::get, "/v1/desktop/group", route(group_view));
  add_route(router, Method::post, "/v1/desktop/group/create", route(group_create));
  add_route(router, Method::post, "/v1/desktop/group/join", route(group_join));
  add_route(router, Method::post, "/v1/desktop/group/remove/{id}", route(group_remove));
  add_route(router, Method::post, "/v1/desktop/group/rotate", route(group_rotate));
  add_route(router, Method::post, "/v1/desktop/group/rename/{id}", route(group_rename));
  add_route(router, Method::get, "/v1/desktop/account", route(account_status));
  add_route(router, Method::post, "/v1/desktop/account/sign-in", route(account_sign_in));
  add_route(router, Method::post, "/v1/desktop/account/register", route(account_register));
  add_route(router, Method::post, "/v1/desktop/account/sign-out", route(account_sign_out));
  add_route(router, Method::post, "/v1/desktop/account/sync", route(account_sync));
  add_route(router, Method::post, "/v1/desktop/account/restore", route(account_restore));
  add_route(router, Method::get, "/v1/desktop/sessions", route(sessions));
  add_route(router, Method::get, "/v1/desktop/open-requests", route(open_requests));
  add_route(router, Method::post, "/v1/desktop/service/restart", route(restart));
  add_route(router, Method::post, "/v1/desktop/service/stop", route(stop));
  // One wrap covers the whole table, so a route added above needs no key check of its own.
  router.wrap(require_access_key(backend->relay->access));
  return router;
}

}  // namespace app::service
