/*
 * Writes a command as an executable zsh script and hands it to a terminal. The new folder comes
 * first, then the file in it, and the path is returned only once the content and the permissions
 * are in place. A failure at any step ends the chain as a ConnectionsError, with the kind
 * `terminal` when the opening itself failed. A folder already made stays behind when a later step
 * fails.
 */
#include "relay/connections/script.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/crypto/random_uuid.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/os_error.hpp"
#include "base/text/uuid.hpp"
#include "relay/connections/settings.hpp"
#include "store/atomic.hpp"
#include "store/error.hpp"

namespace relay::connections {

namespace {

constexpr mode_t kOwnerOnly = 0700;

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view text) {
  // O_NOFOLLOW makes the open fail if the file name is a symbolic link, so the text cannot land in
  // the link's target.
  base::fs::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly));
  if (!file) return std::unexpected(base::last_os_error_text());
  while (!text.empty()) {
    // One call may take only part of the text, so the view shrinks by what was taken. An
    // interrupted call took nothing and is repeated.
    const auto written = ::write(file.get(), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(base::last_os_error_text());
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // The umask can remove bits from the mode given to open, and an existing file keeps its old
  // mode. With a umask of 0100 the file would be 0600 and could not be executed.
  if (::fchmod(file.get(), kOwnerOnly) != 0) return std::unexpected(base::last_os_error_text());
  return {};
}

}  // namespace

// The command goes in twice, first inside single quotes to be shown and then as a line to run. It
// must therefore hold no single quote, which would end the quoted text early.
std::string script_text(std::string_view command) {
  return fmt::format(
      "#!/bin/zsh -l\n"
      "clear\n"
      "echo '$ {0}'\n"
      "{0}\n"
      "status=$?\n"
      "echo\n"
      "if [ $status -eq 0 ]; then echo 'Done. Return to pelorin sh; it notices on its own.'; else echo \"Finished "
      "with exit code $status.\"; fi\n",
      command);
}

std::filesystem::path temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; joined with a folder name it would give a path relative to
  // the working directory.
  if (folder != nullptr && *folder != '\0') return folder;
  return "/tmp";
}

std::expected<std::filesystem::path, ConnectionsError> write_script(const std::filesystem::path& temporary,
                                                                    std::string_view connection,
                                                                    std::string_view action, std::string_view command) {
  const auto uuid = base::crypto::random_uuid_v4();
  if (!uuid) {
    return std::unexpected(
        ConnectionsError::script("no random data for the script's folder: " + base::os_error_text(uuid.error())));
  }
  const auto folder = temporary / ("pelorin-sh-" + base::text::write_uuid(*uuid));
  if (auto made = store::atomic::ensure_directory(folder); !made) {
    return std::unexpected(ConnectionsError::script(made.error().message()));
  }
  // Connection "pi" with action "install" gives "pi-install.command". By default macOS opens files
  // with this ending in Terminal.
  auto script = folder / fmt::format("{}-{}.command", connection, action);
  if (auto written = write_file(script, script_text(command)); !written) {
    return std::unexpected(ConnectionsError::script(std::move(written).error()));
  }
  return script;
}

std::expected<void, ConnectionsError> open_in_terminal(const Settings& settings, std::string_view connection,
                                                       std::string_view action, std::string_view command) {
  auto script = write_script(temporary_folder(), connection, action, command);
  if (!script) return std::unexpected(std::move(script).error());
  auto opened = mac::terminal::open_script(settings.terminal, *script);
  if (!opened) return std::unexpected(ConnectionsError{ConnectionsError::Kind::terminal, std::move(opened).error()});
  return {};
}

}  // namespace relay::connections
