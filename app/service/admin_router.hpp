#pragma once
// The desktop admin API under /v1/desktop/, served only on the owner's Unix socket: its route table,
// the access check every route but health passes (a bearer key equal to the relay's current token),
// and the owner check around the whole socket router, which marks the requests of the lock file's
// owner and refuses everyone else's.
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/service/backend.hpp"
#include "base/http/router.hpp"

namespace relay::state {
class Access;
}

namespace app::service {

// Set on a request only by the owner check; the coding control API enrols principals only on these.
inline constexpr std::string_view kOwnerMark = "owner";
inline constexpr std::string_view kHealthPath = "/v1/desktop/health";

base::http::Router admin_router(std::shared_ptr<ServiceBackend> backend);

// 401 {"error":"invalid access key"} unless the request carries "Bearer <key>" with the current token.
base::http::Middleware require_access_key(std::shared_ptr<relay::state::Access> access);

// 403 with an empty body unless the request came over a Unix socket from the user `owner`.
base::http::Middleware owner_only(uid_t owner);

// Whether the presented key is the token, compared in time that does not depend on where they differ.
bool access_key_matches(std::string_view authorization, const std::string& token);

}  // namespace app::service
