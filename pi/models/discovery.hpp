#pragma once
// The HTTP side of model discovery: the client that asks a server for its model list, and the
// wording of what goes wrong on the way.
#include <chrono>
#include <cstdint>
#include <string>

#include "base/http/client.hpp"

namespace pi::models {

struct Timings {
  // Connection, headers and body of one request, its redirects included.
  std::chrono::milliseconds discovery_request = std::chrono::seconds(18);
};

// Redirects followed within one request; the next one fails.
inline constexpr std::size_t kMaxRedirects = 3;
// A model list longer than this is not read to its end.
inline constexpr std::size_t kModelListBodyLimit = 4 * 1024 * 1024;

// A client with the discovery time limit and a redirect rule that stays on the first URL's origin
// (scheme, host and effective port), so a server cannot send the user's key elsewhere. It sets no
// headers; the caller sets Accept and Authorization.
base::http::Client discovery_client(const Timings& timings = {});

// The error's message and then each of its causes, joined by ": ".
std::string chain(const base::http::ClientError& error);

}  // namespace pi::models
