#pragma once
// The principal that "authorize" enrols for the command-line client, from the arguments after the
// command: the folders of "--root" in the order given, and the read-only actions with "--read-only".
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace app::code_cli {

inline constexpr const char* kPrincipalId = "pelorin-code:cli";
inline constexpr const char* kPrincipalLabel = "Pelorin code CLI";
inline constexpr const char* kTokenItem = "code-client:cli";

// {actions, all_sessions, allowed_roots, id, label}, or the failure text.
std::expected<nlohmann::json, std::string> cli_principal(const std::vector<std::string>& options);

}  // namespace app::code_cli
