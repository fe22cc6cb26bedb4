#pragma once
// The one request each plain sub-command of the command-line client sends (all but help, authorize,
// watch and mcp), from its arguments.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "app/code_cli/request.hpp"

namespace app::code_cli {

inline constexpr const char* kUsage =
    "pelorin-code authorize --root DIR [--read-only]\n"
    "pelorin-code health|models|list|get SESSION|read SESSION|changes SESSION|interactions SESSION\n"
    "pelorin-code create JSON|message SESSION JSON|interrupt SESSION|resume SESSION\n"
    "pelorin-code request METHOD /v1/code/PATH [JSON]|watch|mcp\n"
    "Mutations accept stable command_id; closing this client leaves coding work running.\n";

// `arguments` start with the command's name. `new_command_id` gives the command id that interrupt and
// resume send. Fails with "unknown command NAME", "NAME requires argument N" or the JSON reader's text.
std::expected<ApiCall, std::string> command_call(const std::vector<std::string>& arguments,
                                                 const std::function<std::string()>& new_command_id);

}  // namespace app::code_cli
