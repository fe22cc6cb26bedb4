// A prompt's whole road from a real browser: headless Chromium loads a page that the relay serves
// from its front-end folder, signs in with the key, takes a "ws" ticket with its cookie, opens /ws,
// creates a chat and prompts it; the real agent daemon answers with its offline model. The page posts
// what it saw to a listener of the test's own.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process/child.hpp"
#include "relay/state/access.hpp"
#include "relay/state/directory.hpp"
#include "store/devices.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/processes.hpp"
#include "tests/support/base/programs.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Debian's Chromium, which scripts/setup installs: a required tool, so its absence fails the test.
const fs::path kChromium = "/usr/bin/chromium";

fs::path fixture_page_folder() {
  const char* source = std::getenv("PELORIN_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tests/relay/fixtures/chromium_prompt";
}

// The text as one value of a URL's fragment parameters.
std::string component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char byte : text) {
    if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '/') {
      out += static_cast<char>(byte);
    } else {
      out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Headless Chromium on one page with a profile, a home and a temporary folder of its own (where its
// singleton socket stays when it is killed); dropping it kills the whole process group, helpers
// included, and reaps the browser.
class HeadlessChromium {
 public:
  explicit HeadlessChromium(const std::string& url) {
    auto command = test_support::command(
        kChromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage",
                    "--enable-logging=stderr", "--log-level=0", "--user-data-dir=" + (home_ / "profile").string(), url});
    command.environment = {{"PATH", test_support::env_or("PATH", "/usr/bin:/bin")},
                           {"HOME", home_.path().string()},
                           {"TMPDIR", home_.path().string()}};
    command.own_process_group = true;
    command.stdout_stream = base::process::Redirect::null();
    command.stderr_stream = base::process::Redirect::append_file(home_ / "stderr.log");
    auto started = base::process::spawn(command);
    if (!started) {
      ADD_FAILURE() << "cannot start " << kChromium << ": " << started.error().message();
      return;
    }
    child_.emplace(std::move(*started));
  }

  ~HeadlessChromium() { stop(); }

  bool running() { return child_ && !child_->try_wait(); }
  // Its log and the page's console, without the complaints about the absent system bus.
  std::string log() const {
    std::istringstream in(read_file(home_ / "stderr.log"));
    std::string kept;
    for (std::string line; std::getline(in, line);) {
      if (line.find(":dbus/") == std::string::npos) kept += line + "\n";
    }
    return kept;
  }

  // Kills the browser and every helper of its group (also when the browser itself already ended), and
  // waits until none is left.
  void stop() {
    if (!child_) return;
    ::kill(-child_->pid(), SIGKILL);
    child_->kill_and_reap();
    child_.reset();
    test_support::eventually([&] { return test_support::processes_naming(home_.path().string()).empty(); });
  }

  const fs::path& home() const { return home_.path(); }

 private:
  test_support::TempDir home_;
  std::optional<base::process::Child> child_;
};

// The body of the page's report, once it came; null when the browser ended first or the wait ran out.
json page_report(test_support::http::ScriptedService& listener, HeadlessChromium& browser) {
  json report = nullptr;
  test_support::eventually([&] {
    for (const auto& request : listener.requests()) {
      if (request.method == "POST" && request.target == "/report") {
        report = json::parse(request.body, nullptr, false);
        return true;
      }
    }
    return !browser.running();
  });
  return report;
}

TEST(ChromiumPrompt, APageSignsInPromptsANewChatAndSeesTheAnswerStream) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is missing: the end-to-end browser tests need Debian's "
                                     << "chromium package, which scripts/setup installs";
  test_support::ScopedVariable fast_stream{"PELORIN_AGENTD_STREAM_MS", "1"};
  socket_test::SocketOptions options;
  options.frontend = fixture_page_folder();
  socket_test::SocketRelay relay(options);
  test_support::http::ScriptedService listener;
  listener.answer("POST", "/report", {.status = 204, .headers = {}, .body = "", .delay = {}});

  const auto url = "http://127.0.0.1:" + std::to_string(relay.port()) +
                   "/index.html#key=" + component(relay.state().access->token()) +
                   "&cwd=" + component(relay.temp().path().string()) +
                   "&report=" + component(listener.url() + "/report");
  HeadlessChromium browser(url);
  const auto seen = page_report(listener, browser);
  const auto browser_home = browser.home();
  const auto browser_log = browser.log();
  browser.stop();
  EXPECT_EQ(test_support::processes_naming(browser_home.string()), std::vector<pid_t>{}) << "Chromium's processes are all gone";
  ASSERT_TRUE(seen.is_object()) << "no report from the page; Chromium's log:\n" << browser_log;

  ASSERT_EQ(seen.value("error", json()), nullptr) << seen.dump();
  const auto response = seen.value("response", json());
  ASSERT_TRUE(response.is_object()) << seen.dump();
  EXPECT_EQ(response.value("ok", false), true) << seen.dump();
  EXPECT_EQ(response.value("data", json::object()).value("success", false), true) << seen.dump();
  EXPECT_GT(seen.value("events", 0), 0) << "the answer streams as agent events of the chat: " << seen.dump();
  EXPECT_GT(seen.value("deltas", 0), 0) << "and as its transcript deltas: " << seen.dump();
  const auto kinds = seen.value("kinds", json::array());
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "rpc_event:message_update"), kinds.end()) << seen.dump();

  const auto chat = seen.value("chat", "");
  const auto directory = relay.state().sessions.directory->value();
  bool listed = false;
  for (const auto& session : directory.at("sessions")) listed |= session.value("id", "") == chat;
  EXPECT_TRUE(listed) << "the relay lists the page's chat " << chat << ": " << directory.dump();
  // The master key in a browser made it a device of its own, whose cookie took the ticket.
  bool browser_device = false;
  for (const auto& device : relay.state().access->devices->list()) browser_device |= device.kind == "browser";
  EXPECT_TRUE(browser_device);
}

}  // namespace
