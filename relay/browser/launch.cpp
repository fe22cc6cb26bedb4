// Giving the service its connected browser: one left running by an earlier relay, found again through
// its keeper's socket and adopted with its saved pages, or a new one started headless by a new keeper
// in a process group of its own, so that both outlive this relay.
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

#include "base/async/blocking.hpp"
#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "base/env/environment.hpp"
#include "base/os_error.hpp"
#include "base/process/pipe_stream.hpp"
#include "base/process/reaper.hpp"
#include "base/process/run.hpp"
#include "base/sync/fatal_lock.hpp"
#include "base/text/utf8.hpp"
#include "relay/browser/json_text.hpp"
#include "relay/browser/keeper/run.hpp"
#include "relay/browser/service.hpp"
#include "store/atomic.hpp"

namespace relay::browser {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view kNoBrowser =
    "No Chrome, Chromium, Edge or Brave was found on this Mac. Install Google Chrome to use the browser.";
constexpr std::string_view kNoDevtools = "the browser started but did not open its DevTools port";
// The keeper's first line is short: a process id, or the reason the browser did not start.
constexpr std::size_t kLongestLine = 4096;

std::optional<std::string> user_agent(std::optional<std::uint32_t> major) {
  if (!major) return std::nullopt;
  return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" +
         std::to_string(*major) + ".0.0.0 Safari/537.36";
}

// The browser's --version, within the probe's limit; a probe still running then is killed and reaped.
asio::awaitable<std::optional<std::uint32_t>> probe_version(fs::path program, std::chrono::milliseconds limit) {
  base::process::Command command;
  command.program = std::move(program);
  command.arguments = {"--version"};
  command.environment = base::env::current_environment();
  auto job = [command = std::move(command), limit] {
    base::process::RunLimits limits;
    limits.timeout = limit;
    return base::process::run(command, limits);
  };
  const auto ran = co_await base::async::run_blocking(base::async::child_process_pool(), std::move(job));
  if (!ran || !*ran) co_return std::nullopt;
  co_return major_version(base::text::decode_utf8_lossy((*ran)->out));
}

std::vector<std::string> command_line(const fs::path& profile, const std::optional<std::string>& agent) {
  // DevTools on the pipe the keeper holds, never on a TCP port that every local user could reach.
  std::vector<std::string> arguments = {"--headless=new",
                                        "--remote-debugging-pipe",
                                        "--user-data-dir=" + profile.string(),
                                        "--no-first-run",
                                        "--no-default-browser-check",
                                        "--disable-backgrounding-occluded-windows",
                                        "--disable-renderer-backgrounding",
                                        "--disable-background-timer-throttling",
                                        "--disable-background-networking",
                                        "--disable-sync",
                                        "--hide-crash-restore-bubble",
                                        "--password-store=basic",
                                        "--use-mock-keychain"};
  if (agent) arguments.push_back("--user-agent=" + *agent);
  arguments.emplace_back("about:blank");
  // Chromium refuses to run as root inside its sandbox.
  if (::geteuid() == 0) arguments.emplace_back("--no-sandbox");
  return arguments;
}

// Makes the folder owner-only, as every support folder is; the error is the system's own text.
std::optional<std::string> make_private(const fs::path& folder) {
  auto made = store::atomic::ensure_directory(folder);
  if (made) return std::nullopt;
  if (const auto* io = made.error().as<store::StoreError::Io>()) return base::os_error_text(io->code);
  return made.error().message();
}

// Reads up to the first line end, or the end of the stream; false when the stream failed first.
asio::awaitable<bool> read_line(base::process::PipeStream& stream, std::string& line) {
  char buffer[256];
  while (line.size() < kLongestLine) {
    const auto got = co_await stream.read_some(buffer);
    if (!got || *got == 0) co_return got.has_value();
    line.append(buffer, *got);
    if (const auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      co_return true;
    }
  }
  co_return true;
}

// The keeper's report of its start, by the deadline; none when it ended or stayed silent.
asio::awaitable<std::optional<std::string>> keeper_report(base::fs::UniqueFd output,
                                                          std::chrono::steady_clock::time_point deadline) {
  auto stream = base::process::PipeStream::open(co_await asio::this_coro::executor, std::move(output));
  if (!stream) co_return std::nullopt;
  std::string line;
  const auto read = co_await base::async::with_deadline(read_line(*stream, line), deadline);
  if (!read || !*read || line.empty()) co_return std::nullopt;
  co_return line;
}

std::optional<pid_t> process_id(std::string_view text) {
  pid_t pid = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (failure != std::errc{} || end != text.data() + text.size() || pid <= 1) return std::nullopt;
  return pid;
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<Chrome>, BrowserError>> BrowserService::launch(bool start) {
  if (auto chrome = connected()) co_return chrome;
  auto held = co_await launch_lock_.lock();
  if (auto chrome = connected()) co_return chrome;
  auto saved = read_saved();
  auto chrome = co_await adopt(saved.pid);
  if (!chrome) {
    co_await stop_unkept(saved.pid);
    if (!start) co_return std::shared_ptr<Chrome>();
    auto started = co_await start_browser();
    if (!started) co_return std::unexpected(std::move(started.error()));
    chrome = std::move(*started);
  }
  co_await install(chrome, std::move(saved));
  co_return chrome;
}

asio::awaitable<std::shared_ptr<Chrome>> BrowserService::adopt(std::uint32_t saved_pid) {
  auto cdp = co_await Cdp::connect(keeper_socket(), settings_.timings.cdp);
  if (!cdp) co_return nullptr;
  const auto version = co_await (*cdp)->call("Browser.getVersion", nlohmann::json::object());
  if (!version) co_return nullptr;
  const auto pid = static_cast<std::int32_t>(saved_pid);
  co_return std::make_shared<Chrome>(product_name(*version), std::move(*cdp), pid, BrowserProcess::adopt(pid, profile()));
}

asio::awaitable<void> BrowserService::stop_unkept(std::uint32_t saved_pid) {
  const auto left = BrowserProcess::adopt(static_cast<pid_t>(saved_pid), profile());
  if (!left.terminate()) co_return;
  const auto& wait = settings_.timings.unkept;
  for (int check = 0; check < wait.checks && !left.exited(); ++check) co_await base::async::sleep_for(wait.pause);
}

asio::awaitable<std::expected<std::shared_ptr<Chrome>, BrowserError>> BrowserService::start_browser() {
  const auto& timings = settings_.timings;
  const auto program = find_browser();
  if (!program) co_return std::unexpected(BrowserError::failed(std::string(kNoBrowser)));
  if (auto failure = make_private(profile())) co_return std::unexpected(BrowserError::failed(std::move(*failure)));
  // The keeper's socket is owner-only, and so is the folder it sits in.
  if (auto failure = make_private(folder_)) co_return std::unexpected(BrowserError::failed(std::move(*failure)));
  const auto agent = user_agent(co_await probe_version(*program, timings.version_probe));

  base::process::Command command;
  command.program = settings_.keeper_program;
  command.arguments = {std::string(keeper::kRole), keeper_socket().string(), program->string()};
  std::ranges::move(command_line(profile(), agent), std::back_inserter(command.arguments));
  command.environment = base::env::current_environment();
  command.own_process_group = true;
  command.stdin_stream = base::process::Redirect::null();
  command.stdout_stream = base::process::Redirect::pipe();
  command.stderr_stream = base::process::Redirect::null();
  auto child = base::process::spawn(command);
  if (!child) {
    co_return std::unexpected(
        BrowserError::failed(settings_.keeper_program.string() + " did not start: " + base::os_error_text(child.error())));
  }
  const BrowserProcess keeper(base::fs::UniqueFd(::fcntl(child->exit_descriptor(), F_DUPFD_CLOEXEC, 0)));
  auto output = std::move(child->stdout_pipe());
  // The keeper outlives this relay; a thread of its own reaps it whenever it ends meanwhile.
  base::process::reap_in_background(std::move(*child));

  const auto deadline = std::chrono::steady_clock::now() + timings.devtools_ready;
  const auto report = co_await keeper_report(std::move(output), deadline);
  const auto pid = report ? process_id(*report) : std::nullopt;
  // A report that is no process id is the keeper's reason why the browser did not start.
  if (report && !pid) co_return std::unexpected(BrowserError::failed(*report));
  std::shared_ptr<Chrome> started;
  if (pid) started = co_await first_answer(*pid, deadline);
  if (!started) {
    keeper.terminate();
    co_return std::unexpected(BrowserError::failed(std::string(kNoDevtools)));
  }
  co_return started;
}

asio::awaitable<std::shared_ptr<Chrome>> BrowserService::first_answer(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  auto cdp = co_await Cdp::connect(keeper_socket(), settings_.timings.cdp);
  cdp::Outcome version = std::unexpected(std::string(kNoDevtools));
  if (cdp) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    version = co_await (*cdp)->call("Browser.getVersion", nlohmann::json::object(), std::nullopt,
                                    std::max(left, std::chrono::milliseconds(1)));
  }
  // Only now: just after its start the process may still be on its way into the browser's program, whose
  // command line names the profile.
  auto browser = BrowserProcess::adopt(pid, profile());
  if (!version) {
    browser.terminate();
    co_return nullptr;
  }
  co_return std::make_shared<Chrome>(product_name(*version), std::move(*cdp), pid, std::move(browser));
}

asio::awaitable<void> BrowserService::install(std::shared_ptr<Chrome> chrome, Saved saved) {
  auto events = chrome->cdp->subscribe();
  {
    const auto held = base::sync::lock_or_abort(chrome_lock_);
    chrome_ = chrome;
  }
  const auto executor = co_await asio::this_coro::executor;
  base::async::spawn(executor, pump_events(shared_from_this(), chrome, std::move(events))).detach();
  nlohmann::json discover = {{"discover", true}};
  (void)co_await chrome->cdp->call("Target.setDiscoverTargets", std::move(discover));

  if (!saved.pages.empty()) {
    const auto targets = co_await chrome->cdp->call("Target.getTargets", nlohmann::json::object());
    const auto* infos = targets ? value_at(*targets, "/targetInfos") : nullptr;
    const auto alive = [&](const SavedPage& page) {
      if (!infos || !infos->is_array()) return false;
      for (const auto& info : *infos) {
        if (text_at(info, "/targetId") == page.target_id && text_at(info, "/browserContextId") == page.context_id &&
            !page.target_id.empty() && !page.context_id.empty())
          return true;
      }
      return false;
    };
    for (auto& [chat, page] : saved.pages) {
      if (alive(page)) {
        auto attached = co_await attach_page(chrome, chat, page);
        if (attached) continue;
      }
      nlohmann::json context = {{"browserContextId", page.context_id}};
      (void)co_await chrome->cdp->call("Target.disposeBrowserContext", std::move(context));
    }
  }
  persist();
}

}  // namespace relay::browser
