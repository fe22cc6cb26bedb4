#pragma once
// The questions each chat's agent has put to the user and that are not yet answered, kept so a client
// that subscribes late still sees them. A chat's list is never left empty: it goes with its last entry.
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace relay::live {

using Questions = std::unordered_map<std::string, std::vector<nlohmann::json>>;

// Keeps a new request of the four kinds a client can answer, drops answered ones, and forgets the
// chat's questions when it closes or its process ends.
void keep_questions(Questions& questions, const std::string& chat, const nlohmann::json& event);

}  // namespace relay::live
