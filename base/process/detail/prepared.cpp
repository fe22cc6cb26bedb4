/*
 * Splits the start of a program into a part before the fork, which allocates memory and opens
 * files and pipes, and a part in the child, which does little more than make system calls on what
 * is ready. A failure in the child travels as an errno over a close-on-exec pipe, and the parent
 * takes an end without data as success.
 */
#include "base/process/detail/prepared.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/env/search_path.hpp"
#include "base/try.hpp"

namespace base::process::detail {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// A bare name is looked up in the child's own PATH.
std::expected<std::string, std::error_code> resolve_program(const Command& command) {
  const std::string program = command.program.string();
  if (program.empty()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  // A name with a slash is not checked here, so a missing file shows up as exec's error. A
  // relative one such as "bin/tool" is taken from the child's working directory, as chdir comes
  // before exec.
  if (program.find('/') != std::string::npos) return program;
  std::string_view path;
  // When PATH is listed twice, the last value counts.
  for (const auto& [name, value] : command.environment)
    if (name == "PATH") path = value;
  if (auto found = env::find_executable(program, path)) return found->native();
  return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

// Fills one stream's slots: child_fds holds the number to copy into the child, and owned_child_fds
// keeps ownership of what was opened here. A caller's descriptor goes only into the first, so it
// is not closed with `out`.
std::expected<void, std::error_code> prepare_stream(const Redirect& redirect, int stream, Prepared& out) {
  auto open_owned = [&](const char* path, int flags) -> std::expected<void, std::error_code> {
    const int fd = ::open(path, flags | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_error());
    out.owned_child_fds[stream].reset(fd);
    out.child_fds[stream] = fd;
    return {};
  };
  switch (redirect.kind) {
    case Redirect::Kind::inherit:
      return {};
    case Redirect::Kind::null:
      return open_owned("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
    case Redirect::Kind::read_file:
      return open_owned(redirect.path.c_str(), O_RDONLY);
    case Redirect::Kind::append_file:
      return open_owned(redirect.path.c_str(), O_WRONLY | O_APPEND | O_CREAT);
    case Redirect::Kind::descriptor:
      out.child_fds[stream] = redirect.fd;
      return {};
    case Redirect::Kind::pipe: {
      auto [read_end, write_end] = TRY(make_pipe());
      if (stream == 0) {
        // The number is taken while `read_end` still holds it, before the move.
        out.child_fds[stream] = read_end.get();
        out.owned_child_fds[stream] = std::move(read_end);
        out.parent_pipe_ends[stream] = std::move(write_end);
      } else {
        out.child_fds[stream] = write_end.get();
        out.owned_child_fds[stream] = std::move(write_end);
        out.parent_pipe_ends[stream] = std::move(read_end);
      }
      return {};
    }
  }
  return {};
}

}  // namespace

std::expected<std::array<fs::UniqueFd, 2>, std::error_code> make_pipe() {
  int fds[2];
  // Close-on-exec is set atomically, so a program that another thread starts at this moment cannot
  // inherit an end and hold back the end of the stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  return std::array<fs::UniqueFd, 2>{fs::UniqueFd(fds[0]), fs::UniqueFd(fds[1])};
}

std::expected<Prepared, std::error_code> prepare(const Command& command) {
  Prepared out;
  out.program = TRY(resolve_program(command));
  out.argv_storage.push_back(command.program.string());
  for (const auto& argument : command.arguments) out.argv_storage.push_back(argument);
  for (const auto& [name, value] : command.environment) out.envp_storage.push_back(name + "=" + value);
  // Pointers are taken only once the storage is complete, since a growing vector would move its
  // strings. Returning `out` keeps them valid, because moving a vector leaves its elements in
  // place.
  for (auto& text : out.argv_storage) out.argv.push_back(text.data());
  out.argv.push_back(nullptr);
  for (auto& text : out.envp_storage) out.envp.push_back(text.data());
  out.envp.push_back(nullptr);
  if (command.working_directory) out.working_directory = command.working_directory->string();
  out.own_process_group = command.own_process_group;
  if (command.end_with_parent) out.parent = ::getpid();
  out.extra_fds = command.extra_descriptors;
  const Redirect* streams[3] = {&command.stdin_stream, &command.stdout_stream, &command.stderr_stream};
  for (int stream = 0; stream < 3; ++stream) {
    TRY(prepare_stream(*streams[stream], stream, out));
  }
  return out;
}

void exec_in_child(Prepared& prepared, int error_pipe) {
  auto fail = [&error_pipe] {
    const int error = errno;
    [[maybe_unused]] auto written = ::write(error_pipe, &error, sizeof error);
    ::_exit(127);
  };
  // The child becomes the leader of a new group whose id is its own pid.
  if (prepared.own_process_group && ::setpgid(0, 0) != 0) fail();
  if (prepared.parent != 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    // The parent may have ended before the request took hold.
    if (::getppid() != prepared.parent) ::_exit(127);
  }
  // A source may sit where another descriptor is to go (0-2, or 3 and up for the extra ones), and so
  // may the error pipe: moving all of them above every target first keeps dup2 from overwriting one
  // with another. The vectors were sized before the fork; only their elements change here.
  const int first_free = 3 + static_cast<int>(prepared.extra_fds.size());
  // With two extra descriptors first_free is 5: a source at 4 is copied to 5 or higher, one at 7
  // stays where it is, and -1 passes through as a stream to inherit.
  const auto lift = [&](int fd) {
    if (fd < 0 || fd >= first_free) return fd;
    const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, first_free);
    if (lifted < 0) fail();
    return lifted;
  };
  error_pipe = lift(error_pipe);
  int sources[3];
  for (int stream = 0; stream < 3; ++stream) sources[stream] = lift(prepared.child_fds[stream]);
  auto& extra = prepared.extra_fds;
  for (auto& fd : extra) fd = lift(fd);
  // dup2 leaves close-on-exec off on the copy, so the targets survive exec. Lifting also rules out
  // a source equal to its target, where dup2 would do nothing and leave the flag set.
  for (int stream = 0; stream < 3; ++stream)
    if (sources[stream] >= 0 && ::dup2(sources[stream], stream) < 0) fail();
  for (std::size_t index = 0; index < extra.size(); ++index)
    if (::dup2(extra[index], 3 + static_cast<int>(index)) < 0) fail();
  if (!prepared.working_directory.empty() && ::chdir(prepared.working_directory.c_str()) != 0) fail();
  // The child starts with default signal handling and nothing blocked, whatever the service set up.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  // Exec resets handlers by itself but keeps ignored signals ignored, hence the explicit default
  // for each. SIGKILL and SIGSTOP refuse the call, which changes nothing for them.
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  // Descriptors the rest of the service opened without close-on-exec never reach the child.
  ::close_range(static_cast<unsigned>(first_free), ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(prepared.program.c_str(), prepared.argv.data(), prepared.envp.data());
  // execve returns only on failure. The error pipe is still open then, because close_range merely
  // marked the descriptors instead of closing them.
  fail();
  ::_exit(127);
}

// Blocks until the child executes or exits, so the caller must have closed its own writing end
// first. Fewer bytes than a whole int count as no error.
int read_exec_error(int error_pipe) {
  int error = 0;
  ssize_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&error);
  while (got < static_cast<ssize_t>(sizeof error)) {
    const ssize_t n = ::read(error_pipe, bytes + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace base::process::detail
