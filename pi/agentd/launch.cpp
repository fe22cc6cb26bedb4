/*
 * Prepares the support folder and the log, settles on a Node binary, builds the daemon's command
 * line and starts it. The secret is fetched last before the start and written to the child's
 * standard input right after it. A failure in an earlier step returns before there is a daemon
 * process.
 */
#include "pi/agentd/launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <system_error>

#include "base/os_error.hpp"
#include "base/process/detached.hpp"
#include "base/process/pipe_write.hpp"
#include "base/text/utf8.hpp"
#include "pi/agentd/node.hpp"
#include "pi/paths.hpp"

namespace pi::agentd {

namespace fs = std::filesystem;

namespace {

const fs::path kTaskPolicy = "/usr/sbin/taskpolicy";

std::expected<void, error::Error> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error::Error::from_os(error));
  return {};
}

void rotate_log(const fs::path& logs) {
  std::error_code error;
  const auto size = fs::file_size(logs / "agentd.log", error);
  // A missing log reports an error and needs no rotation. A file of 5242880 bytes is rotated, one
  // of 5242879 is not.
  if (error || size < kLogRotationSize) return;
  fs::remove(logs / "agentd.log.1", error);
  // Failures here are ignored: the daemon then goes on appending to the existing log.
  fs::rename(logs / "agentd.log", logs / "agentd.log.1", error);
}

std::string as_text(const fs::path& path) { return base::text::decode_utf8_lossy(path.native()); }

}  // namespace

std::expected<std::int32_t, error::Error> spawn_detached(const AgentdConfig& config, const fs::path& socket) {
  const fs::path& support = config.support_dir;
  {
    // The support folder and what the daemon writes into it are the user's alone.
    const mode_t previous = ::umask(077);
    // The umask belongs to the whole process, so it is put back before the result is looked at, on
    // failure too.
    auto made = create_folder(support);
    if (made) made = create_folder(support / "logs");
    ::umask(previous);
    if (!made) return std::unexpected(made.error());
  }
  std::error_code ignored;
  // The umask affects only folders created just now; this also narrows a support folder that
  // existed before.
  fs::permissions(support, fs::perms::owner_all, fs::perm_options::replace, ignored);
  // Rotation has to come before the open below, because an open descriptor follows the renamed
  // file and the daemon would write to agentd.log.1.
  rotate_log(support / "logs");

  base::fs::UniqueFd log(::open((support / "logs/agentd.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!log) return std::unexpected(error::Error::from_os(std::error_code(errno, std::system_category())));

  fs::path node;
  if (config.node) {
    // A configured node that fails the check ends the launch; find_node is not tried in its place.
    auto checked = check_node_version(*config.node, config.timings);
    if (!checked) return std::unexpected(error::Error::general(checked.error()));
    node = *config.node;
  } else {
    auto found = find_node(config.timings);
    if (!found) return std::unexpected(error::Error::general(found.error()));
    node = *found;
  }

  base::process::Command command;
  if (fs::exists(fs::status(kTaskPolicy, ignored))) {
    command.program = kTaskPolicy;
    // With this wrapper node becomes an argument, and the script and its options are appended
    // behind it in either case.
    command.arguments = {"-a", node.string()};
  } else {
    command.program = node;
  }
  command.environment = pi::paths::child_environment();
  if (node.has_parent_path()) {
    // The chosen node's folder goes first: /opt/n/bin/node with a PATH of /usr/bin gives
    // /opt/n/bin:/usr/bin. An environment without PATH stays without one.
    for (auto& [name, value] : command.environment)
      if (name == "PATH") value = fmt::format("{}:{}", node.parent_path().string(), value);
  }
  for (std::string argument : {as_text(config.script), std::string("--socket"), as_text(socket), std::string("--support"),
                               as_text(support), std::string("--relay-url"), config.relay_url,
                               std::string("--app-version"), config.app_version})
    command.arguments.push_back(std::move(argument));
  command.stdin_stream = base::process::Redirect::pipe();
  // The command only borrows the descriptor, so log must stay open until spawn_detached has
  // returned.
  command.stdout_stream = base::process::Redirect::descriptor(log.get());
  command.stderr_stream = base::process::Redirect::descriptor(log.get());
  command.own_process_group = true;

  const auto secret = config.spawn_secret.get_or_create();
  if (!secret) return std::unexpected(error::Error::general(secret.error()));
  auto started = base::process::spawn_detached(command);
  if (!started) return std::unexpected(error::Error::general("fork/exec agentd: " + base::os_error_text(started.error())));

  // The daemon reads one line; a failed write leaves it without a secret, so it refuses every proof.
  base::process::write_to_pipe(started->stdin_pipe.get(), *secret + "\n");
  // Closing the pipe gives the daemon the end of its input after that one line.
  started->stdin_pipe.reset();
  return static_cast<std::int32_t>(started->pid);
}

}  // namespace pi::agentd
