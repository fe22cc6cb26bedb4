/*
 * Runs a tool through the process runner for callers that want only its printed text, folding
 * every reported failure of the run into an empty result without saying which it was.
 */
#include "store/tool_output.hpp"

#include "base/env/environment.hpp"
#include "base/process/run.hpp"

namespace store::tools {

std::optional<std::string> output_of(const std::filesystem::path& program, std::vector<std::string> arguments,
                                     std::chrono::milliseconds deadline) {
  base::process::Command command;
  command.program = program;
  command.arguments = std::move(arguments);
  command.environment = base::env::current_environment();
  auto ran = base::process::run(std::move(command), {.timeout = deadline});
  if (!ran) return std::nullopt;
  return std::move(ran->out);
}

}  // namespace store::tools
