/*
 * Finds a chat's folder by asking the service twice, first for this machine's group and then for
 * the chats, and opens it in a terminal. Each step depends on the one before and the first failure
 * ends the command with its text. The folder check and the opening run together in one blocking
 * call away from the coroutine.
 */
#include "app/commands/terminal.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "app/desktop/backend.hpp"
#include "base/async/blocking.hpp"
#include "base/os_error.hpp"
#include "core/group/read.hpp"
#include "mac/terminal/terminal.hpp"

namespace app::commands {
namespace {

// Of a chat's summary only these two members are used; the rest is skipped.
struct ChatSummary {
  std::string id;
  std::string cwd;
};

}  // namespace
}  // namespace app::commands

// The specialisation has to stand in a namespace that encloses core::read, so app::commands is
// closed above and opened again below.
template <>
struct core::read::RecordTraits<app::commands::ChatSummary> {
  static constexpr std::string_view name = "SessionMeta";
  // A summary without an id fails the reading of the list; one without a cwd is read, and
  // check_folder refuses its empty folder only if that chat is the one asked for.
  static constexpr auto members = std::tuple{required("id", &app::commands::ChatSummary::id),
                                             defaulted("cwd", &app::commands::ChatSummary::cwd)};
};

namespace app::commands {
namespace {

std::expected<void, std::string> check_folder(const std::string& cwd) {
  // The empty test must come first, as front() on an empty string is undefined.
  if (cwd.empty() || cwd.front() != '/') return std::unexpected(std::string("Chat directory must be an absolute path"));
  struct stat info {};
  // errno is read straight after stat, before another call can change it.
  if (::stat(cwd.c_str(), &info) != 0) return std::unexpected("Cannot open chat directory: " + base::os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(std::string("Chat path is not a directory"));
  return {};
}

}  // namespace

boost::asio::awaitable<Answer> open_terminal(Task call) {
  const auto machine_id = *call.arguments.read<std::string>("machineId");
  const auto session_id = *call.arguments.read<std::string>("sessionId");
  auto group = co_await call.backend->call<core::group::MachineGroup>("GET", "group");
  if (!group) co_return std::unexpected(std::move(group.error()));
  // The chat's cwd is looked up on this machine's disk, where a path from another machine would
  // mean nothing.
  if (group->machine_id != machine_id) co_return std::unexpected(std::string("Terminal is only available for chats on this Mac"));
  auto chats = co_await call.backend->call<std::vector<ChatSummary>>("GET", "sessions");
  if (!chats) co_return std::unexpected(std::move(chats.error()));
  const auto chat = std::find_if(chats->begin(), chats->end(), [&](const ChatSummary& c) { return c.id == session_id; });
  if (chat == chats->end()) co_return std::unexpected(std::string("Chat not found"));
  const std::string folder = chat->cwd;
  const auto settings = call.desktop.settings;
  // The captured references stay valid because both locals live in the coroutine's frame until the
  // wait is over.
  auto opened = co_await base::async::run_blocking([&folder, &settings]() -> std::expected<void, std::string> {
    if (auto checked = check_folder(folder); !checked) return checked;
    return mac::terminal::open_folder(settings->terminal, folder);
  });
  // First the failure of the blocking call itself, then that of the check or the opening inside
  // it.
  if (!opened) co_return std::unexpected(std::move(opened.error().message));
  if (!*opened) co_return std::unexpected(std::move(opened->error()));
  co_return "null";
}

}  // namespace app::commands
