/*
 * Answers commands for a chat that runs in a container, without involving the agent daemon. Abort
 * finds the container tool, lists the running containers, picks the names that belong to the
 * chat's container and kills them one by one. That work blocks on child processes, so it runs on
 * the child process pool while the coroutine waits. Two listing commands get empty answers, and
 * the remaining kinds are refused with an explanation.
 */
#include "relay/commands/container.hpp"

#include <algorithm>
#include <filesystem>

#include "base/async/blocking.hpp"
#include "base/os_error.hpp"
#include "base/process/run.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "core/mcp.hpp"
#include "store/processes.hpp"

namespace relay::commands {

namespace {

// For the name "box", "box" and "box-c12" belong to it, while "box2", "box-c" and "box-c1a" do
// not. The minimum of three characters asks for at least one digit after "-c".
bool belongs_to(std::string_view line, std::string_view name) {
  if (line == name) return true;
  if (!line.starts_with(name)) return false;
  const auto rest = line.substr(name.size());
  if (rest.size() < 3 || !rest.starts_with("-c")) return false;
  return std::all_of(rest.begin() + 2, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

base::process::Command tool_command(const std::filesystem::path& tool, std::vector<std::string> arguments) {
  base::process::Command command;
  command.program = tool;
  command.arguments = std::move(arguments);
  // The listing is read from the captured output, so standard output has to be a pipe.
  command.stdout_stream = base::process::Redirect::pipe();
  return command;
}

// The container tool's listing, then one kill per name of the container; the kills' outcomes do not
// matter, the listing's does.
std::expected<std::vector<std::string>, ApiError> stop_containers(const std::filesystem::path& tool,
                                                                  const core::session::ContainerInfo& container) {
  // This format prints one bare name per line, which is what container_names splits.
  auto listed = base::process::run(tool_command(tool, {"ps", "--format", "{{.Names}}"}));
  if (!listed) return std::unexpected(ApiError{500, base::os_error_text(listed.error().error)});
  auto names = container_names(listed->out, container);
  for (const auto& name : names) (void)base::process::run(tool_command(tool, {"kill", name}));
  // These are the names found in the listing, whatever became of each kill.
  return names;
}

}  // namespace

std::vector<std::string> container_names(std::string_view listing, const core::session::ContainerInfo& container) {
  const auto text = base::text::decode_utf8_lossy(listing);
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    // The line is a view into the decoded text; storing it in names makes the copy that outlives
    // this function.
    const auto line = base::text::trim_white_space(std::string_view(text).substr(start, end - start));
    if (belongs_to(line, container.name)) names.emplace_back(line);
    start = end + 1;
  }
  return names;
}

boost::asio::awaitable<Outcome> container_command(const std::vector<std::filesystem::path>& container_tools,
                                                  const ClientCommand& command,
                                                  core::session::ContainerInfo container) {
  switch (command.type) {
    case CommandKind::abort: {
      const auto tool = store::processes::docker_binary(container_tools);
      if (!tool) co_return std::unexpected(ApiError{500, "docker is not installed"});
      // The lambda refers to tool and container in this coroutine's frame, so the frame must stay
      // alive until the pool has finished.
      auto stop = [&] { return stop_containers(*tool, container); };
      auto stopped = co_await base::async::run_blocking(base::async::child_process_pool(), std::move(stop));
      // The outer result tells whether the pool could run the work, the inner one whether the
      // listing succeeded; both need checking before the names are read.
      if (!stopped) co_return std::unexpected(ApiError{500, stopped.error().message});
      if (!*stopped) co_return std::unexpected(std::move(stopped->error()));
      co_return nlohmann::json{{"stopped", std::move(**stopped)}};
    }
    case CommandKind::get_commands:
      // An empty list, not an error, lets a client show the chat as having no commands.
      co_return nlohmann::json{{"commands", nlohmann::json::array()}};
    case CommandKind::mcp_servers:
      co_return core::mcp::McpServer::serialize(core::mcp::McpListing{});
    default: {
      const auto& label = container.label.empty() ? container.name : container.label;
      co_return std::unexpected(ApiError::bad_request("This chat runs in the container " + label +
                                                      ". It is read-only here; Stop ends the run."));
    }
  }
}

}  // namespace relay::commands
