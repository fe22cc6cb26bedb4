/*
 * Answers whether the coding service runs, starts it, and stops it, through its Unix socket and
 * launchctl. Starting and stopping both rest on the same health probe: starting repeats it until
 * it succeeds, stopping until it fails and the socket also refuses connections. ensure_running
 * leaves an answering service alone, then prefers a loaded launchd job and otherwise spawns a
 * child of its own. stop_service disables the job where one applies, sends an authorized stop
 * request and waits for the socket to go quiet. No state is kept between calls; the socket path is
 * derived from the support folder each time.
 */
#include "app/service/supervision.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/service/paths.hpp"
#include "app/service/run.hpp"
#include "base/async/deadline.hpp"
#include "base/env/environment.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/http/client.hpp"
#include "base/http/reason_phrase.hpp"
#include "base/json/parse.hpp"
#include "base/os_error.hpp"
#include "base/process/child.hpp"
#include "base/process/exit_text.hpp"
#include "base/process/reaper.hpp"
#include "mac/keychain/helper_keychain.hpp"

namespace app::service {
namespace {

using Clock = std::chrono::steady_clock;
// The host only completes the URL: socket_client directs the connection to the Unix socket.
constexpr const char* kHealthUrl = "http://localhost/v1/desktop/health";
constexpr const char* kStopUrl = "http://localhost/v1/desktop/service/stop";

// The caller picks the limit: health probes pass the short health_limit, the stop request the
// longer stop_limit. The system proxy is switched off because these requests are meant for a local
// socket.
base::http::Client socket_client(const std::filesystem::path& socket, std::chrono::milliseconds limit) {
  base::http::ClientOptions options;
  options.timeout = limit;
  options.system_proxy = false;
  options.unix_socket = socket;
  return base::http::Client(std::move(options));
}

// Whether a process listens on the socket: false only when the file is missing or nobody accepts.
bool socket_listened_on(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& text = socket.native();
  // sun_path must also hold the terminating zero, so a path of exactly sizeof(sun_path) bytes is
  // already too long. The copy below relies on this check when it takes size() + 1 bytes.
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  base::fs::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // Without a descriptor nothing was learned, so the socket counts as listened on and stop_service
  // keeps probing.
  if (!fd) return true;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return true;
  // Only these three errors show that nobody is there: no file, no listener, or a path component
  // that is no directory. Others, such as EACCES, may hide a live listener. errno is read before
  // the destructor of fd closes the descriptor.
  return errno != ENOENT && errno != ECONNREFUSED && errno != ENOTDIR;
}

// The owner of the folder, not the calling user, decides whose launchd domain is addressed, so a
// caller running as another user still names the owner's job.
std::expected<uid_t, std::string> folder_owner(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(base::last_os_error_text());
  return info.st_uid;
}

// Owner 501 gives "gui/501/io.pelorin.sh.code-service".
std::string launchd_target(uid_t owner) { return "gui/" + std::to_string(owner) + "/" + kServiceLabel; }

// Runs launchctl to its end; nothing when it could not be started.
boost::asio::awaitable<std::optional<base::process::ExitStatus>> launchctl(const SupervisionSettings& settings,
                                                                           std::string verb, std::string target,
                                                                           bool quiet) {
  base::process::Command command;
  command.program = settings.launchctl;
  command.arguments = {std::move(verb), std::move(target)};
  command.environment = base::env::current_environment();
  command.stdin_stream = base::process::Redirect::inherit();
  if (quiet) {
    command.stdout_stream = base::process::Redirect::null();
    command.stderr_stream = base::process::Redirect::null();
  }
  // An empty result means launchctl never ran, which callers can tell from a run that ended with a
  // failing status.
  auto child = base::process::spawn(command);
  if (!child) co_return std::nullopt;
  co_return co_await child->async_wait();
}

// Launchd owns the process here, so there is no child whose exit could end the wait early; only
// the deadline does. It is checked before each probe, so a probe begun just in time may still
// succeed a little after it.
boost::asio::awaitable<std::expected<void, std::string>> wait_supervised(const std::filesystem::path& socket,
                                                                         const SupervisionSettings& settings) {
  const auto deadline = Clock::now() + settings.timings.start_deadline;
  for (;;) {
    if (Clock::now() >= deadline) {
      co_return std::unexpected(std::string("supervised coding service did not become available; see code-service.log"));
    }
    if (co_await healthy(socket, settings)) co_return std::expected<void, std::string>{};
    co_await base::async::sleep_for(settings.timings.poll);
  }
}

std::expected<base::process::Child, std::string> start_child(const store::SupportPaths& paths,
                                                             const std::filesystem::path& executable) {
  // Append mode keeps earlier output and lets stdout and stderr share one file without overwriting
  // each other. The mode 0600 applies only when the file is created. The descriptor has to stay
  // open until spawn has returned.
  base::fs::UniqueFd log(
      ::open((paths.support / kLogFileName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!log) return std::unexpected(base::last_os_error_text());
  base::process::Command command;
  command.program = executable;
  command.arguments = {"--service"};
  command.environment = base::env::current_environment();
  // With a group of its own, the service does not receive signals sent to the caller's group, such
  // as Ctrl-C in a terminal.
  command.own_process_group = true;
  command.stdin_stream = base::process::Redirect::null();
  command.stdout_stream = base::process::Redirect::descriptor(log.get());
  command.stderr_stream = base::process::Redirect::descriptor(log.get());
  auto child = base::process::spawn(command);
  if (!child) return std::unexpected(base::os_error_text(child.error()));
  return std::move(*child);
}

// Health is asked first in each round, so an answering service wins even if this child has exited.
// The exit is tested before the deadline, so when both apply the text reports the exit status.
boost::asio::awaitable<std::expected<void, std::string>> wait_child(const std::filesystem::path& socket,
                                                                    base::process::Child& child,
                                                                    const SupervisionSettings& settings) {
  const auto deadline = Clock::now() + settings.timings.start_deadline;
  std::optional<Clock::time_point> seen_exited;
  for (;;) {
    if (co_await healthy(socket, settings)) co_return std::expected<void, std::string>{};
    const auto status = child.try_wait();
    // The grace period counts from the first poll that noticed the exit: seen at 300 ms, with a
    // grace of 2000 ms, it becomes a failure no earlier than 2300 ms.
    if (status && !seen_exited) seen_exited = Clock::now();
    // A child that lost the lock to another service is no failure while that one answers.
    if (seen_exited && Clock::now() - *seen_exited >= settings.timings.exit_grace) {
      co_return std::unexpected("coding service exited: " + exit_status_text(status->code, status->signal) +
                                "; see code-service.log");
    }
    if (Clock::now() >= deadline) {
      co_return std::unexpected(std::string("coding service did not become available; see code-service.log"));
    }
    co_await base::async::sleep_for(settings.timings.poll);
  }
}

}  // namespace

std::string exit_status_text(int code, int signal) {
  return base::process::exit_status_text({.code = code, .signal = signal});
}

// A failed or timed-out request leaves no answer and counts as unhealthy, just like a status
// outside 200 to 299.
boost::asio::awaitable<bool> healthy(std::filesystem::path socket, SupervisionSettings settings) {
  const auto client = socket_client(socket, settings.timings.health_limit);
  // Named, not a temporary: g++ 12 destroys a braced temporary inside co_await twice.
  base::http::ClientRequest request{.url = kHealthUrl, .headers = {}};
  const auto answer = co_await client.get(std::move(request));
  co_return answer && answer->status >= 200 && answer->status <= 299;
}

boost::asio::awaitable<std::expected<void, std::string>> ensure_running(store::SupportPaths paths,
                                                                        SupervisionSettings settings) {
  const auto socket = paths.support / kSocketFileName;
  if (co_await healthy(socket, settings)) co_return std::expected<void, std::string>{};
  // The folders must exist before the owner is read and before the log is opened inside them.
  if (auto tree = paths.ensure_tree(); !tree) co_return std::unexpected(tree.error().message());
  std::filesystem::path executable = settings.executable;
  if (executable.empty()) {
    auto current = current_executable();
    if (!current) co_return std::unexpected(std::move(current.error()));
    executable = std::move(*current);
  }
  const auto owner = folder_owner(paths.support);
  if (!owner) co_return std::unexpected(owner.error());

  if (uses_installed_service(paths)) {
    const auto target = launchd_target(*owner);
    // "print" succeeds only for a loaded job; its output is of no interest. If it fails or
    // launchctl cannot be started, the code falls through to a child of its own.
    const auto loaded = co_await launchctl(settings, "print", target, true);
    // "enable" undoes the "disable" that stop_service issues, so it has to precede "kickstart".
    // Both results are ignored because the health wait decides. Its outcome is final: no child is
    // started beside a loaded job.
    if (loaded && loaded->success()) {
      (void)co_await launchctl(settings, "enable", target, false);
      (void)co_await launchctl(settings, "kickstart", target, true);
      co_return co_await wait_supervised(socket, settings);
    }
  }

  auto child = start_child(paths, executable);
  if (!child) co_return std::unexpected(std::move(child.error()));
  auto outcome = co_await wait_child(socket, *child, settings);
  // wait_child works on a reference to the child, so it is moved away only afterwards. This
  // happens on failure too, so that an exited child does not stay a zombie.
  base::process::reap_in_background(std::move(*child));
  co_return outcome;
}

boost::asio::awaitable<std::expected<nlohmann::json, std::string>> stop_service(store::SupportPaths paths,
                                                                                SupervisionSettings settings) {
  // Disabling comes before the stop request, and its result is ignored; ensure_running enables the
  // job again.
  if (uses_installed_service(paths)) {
    const auto owner = folder_owner(paths.support);
    if (!owner) co_return std::unexpected(owner.error());
    (void)co_await launchctl(settings, "disable", launchd_target(*owner), false);
  }
  mac::keychain::HelperKeychain keychain(settings.keychain);
  // Two layers: the outer one fails when the keychain could not be read, the inner one is empty
  // when it holds no such key. Either ends the stop before a request is sent.
  auto key = co_await keychain.async_get("relay-master-key");
  if (!key) co_return std::unexpected(key.error().message());
  if (!*key) co_return std::unexpected(std::string("coding service access key unavailable"));

  const auto socket = paths.support / kSocketFileName;
  const auto client = socket_client(socket, settings.timings.stop_limit);
  base::http::ClientRequest request{.url = kStopUrl, .headers = {}};
  request.headers.push_back({.name = "authorization", .value = "Bearer " + **key});
  request.headers.push_back({.name = "content-type", .value = "application/json"});
  auto answer = co_await client.send("POST", std::move(request), std::string("{}"));
  if (!answer) co_return std::unexpected(std::move(answer.error().message));
  if (answer->status < 200 || answer->status > 299) {
    // A 401 reads "coding service refused stop: 401 Unauthorized"; a status without a known phrase
    // ends after the number and a space.
    co_return std::unexpected("coding service refused stop: " + std::to_string(answer->status) + " " +
                              std::string(base::http::reason_phrase(answer->status).value_or("")));
  }
  // Parsed before the wait but returned only after it, so the caller gets the answer once the
  // service is gone.
  auto document = base::json::parse(answer->body);
  if (!document) co_return std::unexpected(std::string("coding service returned invalid JSON"));

  // 100 probes with pauses of 100 ms make the ten seconds named in the text below; the time the
  // probes themselves take comes on top. The text is fixed and does not follow changed timings.
  for (int probe = 0; probe < settings.timings.stop_probes; ++probe) {
    // A probe that times out proves nothing: only a socket that is gone or refused counts as stopped.
    if (!co_await healthy(socket, settings) && !socket_listened_on(socket)) co_return std::move(*document);
    co_await base::async::sleep_for(settings.timings.poll);
  }
  co_return std::unexpected(std::string("coding service did not stop within ten seconds"));
}

}  // namespace app::service
