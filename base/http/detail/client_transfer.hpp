#pragma once
// The blocking side of the client: one exchange with its redirects, on the calling thread.
#include <atomic>
#include <expected>

#include "base/http/client.hpp"

namespace base::http::detail {

// Ends early with a cancelled error once `abort` is set.
std::expected<ClientResponse, ClientError> perform(const ClientOptions& options, const ClientRequest& request,
                                                   const std::atomic<bool>& abort);

}  // namespace base::http::detail
