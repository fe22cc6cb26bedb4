#pragma once
// The blocking side of the client: one exchange with its redirects, on the calling thread.
#include <atomic>
#include <expected>
#include <optional>
#include <string>

#include "base/http/client.hpp"

namespace base::http::detail {

// Ends early with a cancelled error once `abort` is set.
std::expected<ClientResponse, ClientError> perform(const ClientOptions& options, const std::string& method,
                                                   const ClientRequest& request, const std::optional<std::string>& body,
                                                   const std::atomic<bool>& abort);

}  // namespace base::http::detail
