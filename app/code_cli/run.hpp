#pragma once
// The "--code-cli" ("--code-client") role: makes sure the coding service runs, then carries out one
// sub-command: enrols the client as a principal ("authorize"), sends one request to the coding API and
// prints its answer, follows the event log ("watch") or serves MCP on the standard streams ("mcp").
// Interrupting watch or mcp ends them with success; accepted commands go on in the service.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "app/code_cli/line_stream.hpp"
#include "app/service/supervision.hpp"
#include "mac/keychain/exchange.hpp"
#include "store/paths.hpp"

namespace app::code_cli {

struct RunSettings {
  app::service::SupervisionSettings supervision;
  mac::keychain::Settings keychain;
  std::chrono::milliseconds watch_pause{1000};
  Stdio stdio;
};

// `arguments` are those after the program, the role's own flag first; the failure is the text shown
// after "pelorin-code: ".
boost::asio::awaitable<std::expected<void, std::string>> run(store::SupportPaths paths,
                                                             std::vector<std::string> arguments,
                                                             RunSettings settings = {});

}  // namespace app::code_cli
