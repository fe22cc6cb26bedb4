/*
 * Lets the socket's owner enrol and revoke principals. Enrolment checks the body, replaces its
 * roots with their canonical form, makes a token and stores both before it answers; each failing
 * step ends the request with its own error, so nothing is issued for a refused body.
 */
#include "relay/code/errors.hpp"
#include "relay/code/handlers.hpp"
#include "relay/code/ids.hpp"
#include "relay/code/scope.hpp"
#include "relay/code/workspace.hpp"
#include "store/code/store.hpp"

namespace relay::code::handlers {

Answer enrol(const RequestContext& context, const nlohmann::json& body) {
  // These routes are served before the credential check, so this test alone keeps other callers
  // out.
  if (!context.owner) return std::unexpected(scope_denied("principal enrollment requires the owner Unix socket"));
  auto principal = deserialize<Principal>(body);
  if (!principal) return std::unexpected(bad_request(std::move(principal.error())));
  if (!valid_id(principal->id) || has_unknown_action(principal->actions))
    return std::unexpected(bad_request("invalid principal/action"));
  auto roots = canonical_roots(principal->allowed_roots);
  if (!roots) return std::unexpected(std::move(roots.error()));
  // The canonical roots are what gets stored and answered, not the paths as the client wrote them.
  principal->allowed_roots = std::move(*roots);
  auto token = new_token();
  if (!token) return std::unexpected(std::move(token.error()));
  if (auto issued = context.relay->code->issue(*principal, *token); !issued)
    return std::unexpected(storage_unavailable(issued.error()));
  // The token is handed out only after the store has accepted it.
  return std::pair{std::uint16_t{201}, nlohmann::json{{"principal", serialize(*principal)}, {"token", *token}}};
}

Answer revoke(const RequestContext& context, std::string_view id) {
  if (!context.owner) return std::unexpected(scope_denied("principal revocation requires the owner Unix socket"));
  if (!valid_id(id)) return std::unexpected(bad_request("invalid principal"));
  if (auto revoked = context.relay->code->revoke(id); !revoked)
    return std::unexpected(storage_unavailable(revoked.error()));
  return std::pair{std::uint16_t{200}, nlohmann::json{{"principal_id", id}, {"revoked", true}}};
}

}  // namespace relay::code::handlers
