// Giving the service its connected browser: one left running on the profile, adopted with its saved
// pages, or a new one started headless in a process group of its own, so that it outlives this relay.
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "base/async/blocking.hpp"
#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "base/env/environment.hpp"
#include "base/os_error.hpp"
#include "base/process/reaper.hpp"
#include "base/process/run.hpp"
#include "base/sync/fatal_lock.hpp"
#include "base/text/utf8.hpp"
#include "relay/browser/json_text.hpp"
#include "relay/browser/service.hpp"
#include "store/atomic.hpp"

namespace relay::browser {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view kNoBrowser =
    "No Chrome, Chromium, Edge or Brave was found on this Mac. Install Google Chrome to use the browser.";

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
  const auto ran = co_await base::async::run_blocking(std::move(job));
  if (!ran || !*ran) co_return std::nullopt;
  co_return major_version(base::text::decode_utf8_lossy((*ran)->out));
}

std::vector<std::string> command_line(const fs::path& profile, const std::optional<std::string>& agent) {
  std::vector<std::string> arguments = {"--headless=new",
                                        "--remote-debugging-port=0",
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

// Makes the profile folder owner-only, as every support folder is; the error is the system's own text.
std::optional<std::string> make_profile(const fs::path& profile) {
  auto made = store::atomic::ensure_directory(profile);
  if (made) return std::nullopt;
  if (const auto* io = made.error().as<store::StoreError::Io>()) return base::os_error_text(io->code);
  return made.error().message();
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<Chrome>, std::string>> BrowserService::launch(bool start) {
  if (auto chrome = connected()) co_return chrome;
  auto held = co_await launch_lock_.lock();
  if (auto chrome = connected()) co_return chrome;
  auto saved = read_saved();
  auto chrome = co_await adopt(saved.pid);
  if (!chrome) {
    if (!start) co_return std::shared_ptr<Chrome>();
    auto started = co_await start_browser();
    if (!started) co_return std::unexpected(std::move(started.error()));
    chrome = std::move(*started);
  }
  co_await install(chrome, std::move(saved));
  co_return chrome;
}

asio::awaitable<std::shared_ptr<Chrome>> BrowserService::adopt(std::uint32_t saved_pid) {
  const auto endpoint = devtools_endpoint(profile());
  if (!endpoint) co_return nullptr;
  auto cdp = co_await Cdp::connect(*endpoint, settings_.timings.cdp);
  if (!cdp) co_return nullptr;
  const auto version = co_await (*cdp)->call("Browser.getVersion", nlohmann::json::object());
  if (!version) co_return nullptr;
  const auto pid = static_cast<std::int32_t>(saved_pid);
  co_return std::make_shared<Chrome>(*endpoint, product_name(*version), std::move(*cdp), pid,
                                     BrowserProcess::adopt(pid, profile()));
}

asio::awaitable<std::expected<std::shared_ptr<Chrome>, std::string>> BrowserService::start_browser() {
  const auto& timings = settings_.timings;
  const auto program = find_browser();
  if (!program) co_return std::unexpected(std::string(kNoBrowser));
  if (auto failure = make_profile(profile())) co_return std::unexpected(std::move(*failure));
  std::error_code ignored;
  fs::remove(profile() / "DevToolsActivePort", ignored);
  const auto agent = user_agent(co_await probe_version(*program, timings.version_probe));

  base::process::Command command;
  command.program = *program;
  command.arguments = command_line(profile(), agent);
  command.environment = base::env::current_environment();
  command.own_process_group = true;
  command.stdin_stream = base::process::Redirect::null();
  command.stdout_stream = base::process::Redirect::null();
  command.stderr_stream = base::process::Redirect::null();
  auto child = base::process::spawn(command);
  if (!child) co_return std::unexpected(program->string() + " did not start: " + base::os_error_text(child.error()));
  const auto pid = static_cast<std::int32_t>(child->pid());
  BrowserProcess process(base::fs::UniqueFd(::fcntl(child->exit_descriptor(), F_DUPFD_CLOEXEC, 0)));
  // The browser outlives this relay; a thread of its own reaps it whenever it ends meanwhile.
  base::process::reap_in_background(std::move(*child));

  const auto deadline = std::chrono::steady_clock::now() + timings.devtools_port;
  std::shared_ptr<Cdp> cdp;
  std::string endpoint;
  for (;;) {
    if (auto found = devtools_endpoint(profile())) {
      auto connected_cdp = co_await Cdp::connect(*found, timings.cdp);
      if (connected_cdp) {
        cdp = std::move(*connected_cdp);
        endpoint = std::move(*found);
        break;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      process.terminate();
      co_return std::unexpected("the browser started but did not open its DevTools port");
    }
    co_await base::async::sleep_for(timings.devtools_poll);
  }
  const auto version = co_await cdp->call("Browser.getVersion", nlohmann::json::object());
  co_return std::make_shared<Chrome>(std::move(endpoint), product_name(version ? *version : nlohmann::json()),
                                     std::move(cdp), pid, std::move(process));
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
