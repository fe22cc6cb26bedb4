#include "store/tool_output.hpp"

#include <unistd.h>

#include "base/process/run.hpp"

namespace store::tools {
namespace {

std::vector<std::pair<std::string, std::string>> own_environment() {
  std::vector<std::pair<std::string, std::string>> variables;
  for (char** entry = ::environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return variables;
}

}  // namespace

std::optional<std::string> output_of(const std::filesystem::path& program, std::vector<std::string> arguments,
                                     std::chrono::milliseconds deadline) {
  base::process::Command command;
  command.program = program;
  command.arguments = std::move(arguments);
  command.environment = own_environment();
  auto ran = base::process::run(std::move(command), {.timeout = deadline});
  if (!ran) return std::nullopt;
  return std::move(ran->out);
}

}  // namespace store::tools
