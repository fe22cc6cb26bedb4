#pragma once
// The address a user types for an OpenAI-compatible model server, made into the base URL that
// discovery and the saved configuration use, and the base URLs worth trying for its model list.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pi::models {

// scheme://host[:port][path], lower-case scheme and host, no default port, no trailing "/", and no
// "/models" ending; or the message that tells the user what is wrong with the address.
std::expected<std::string, std::string> normalize_model_base_url(std::string_view typed);

// A bare server (no path) is tried at its /v1 first, since that is where most servers put the list.
std::expected<std::vector<std::string>, std::string> model_endpoint_candidates(std::string_view typed);

}  // namespace pi::models
