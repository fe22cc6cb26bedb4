/*
 * Turns the options of authorize into the JSON principal. One pass resolves each root folder and
 * stops at the first bad option; the action list is chosen afterwards, so --read-only may stand
 * before or after the roots.
 */
#include "app/code_cli/authorize.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/os_error.hpp"
#include "base/text/utf8.hpp"

namespace app::code_cli {
namespace {

const std::vector<std::string> kAllActions = {"create", "list",      "get",    "read",    "events",
                                              "prompt", "steer",     "follow_up", "interrupt", "resume",
                                              "compact", "interactions", "resolve_interaction", "changes", "open"};
// Each of these also appears in the full list above.
const std::vector<std::string> kReadOnlyActions = {"list", "get", "read", "events", "interactions", "changes"};

}  // namespace

std::expected<nlohmann::json, std::string> cli_principal(const std::vector<std::string>& options) {
  auto roots = nlohmann::json::array();
  for (std::size_t at = 0; at < options.size(); ++at) {
    const auto& option = options[at];
    if (option == "--read-only") continue;
    if (option != "--root") return std::unexpected("unknown authorize option " + option);
    // Steps onto the option's value, so that the loop does not take it for an option itself.
    if (++at == options.size()) return std::unexpected(std::string("--root requires a directory"));
    std::error_code error;
    // Makes the path absolute and resolves symbolic links; a folder that does not exist is an
    // error here.
    const auto folder = std::filesystem::canonical(options[at], error);
    if (error) return std::unexpected(base::os_error_text(error));
    // JSON text must be UTF-8, which the bytes of a folder name need not be.
    roots.push_back(base::text::decode_utf8_lossy(folder.string()));
  }
  if (roots.empty()) return std::unexpected(std::string("authorize requires at least one explicit --root directory"));
  const bool read_only = std::ranges::find(options, "--read-only") != options.end();
  return nlohmann::json{{"id", kPrincipalId},
                        {"label", kPrincipalLabel},
                        {"actions", read_only ? kReadOnlyActions : kAllActions},
                        {"allowed_roots", std::move(roots)},
                        {"all_sessions", true}};
}

}  // namespace app::code_cli
