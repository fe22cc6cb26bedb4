// The relay with the real agent daemon under a support folder, served on 127.0.0.1 for end-to-end
// tests and checks by hand. Prints {"key":"<master key>","port":N} once it listens; SIGTERM ends it
// leaving the agent daemon running, SIGINT ends the daemon too; either way it exits 0.
//
//   relay_harness --support DIR [--port N] [--key K] [--frontend DIR] [--interfaces A,B,...]
//                 [--peer-header] [--ping-ms N] [--idle-ms N] [--windows fake]
//                 [--opencode-url URL] [--settings FILE] [--secrets DIR]
//
// FILE holds the features' outside programs, addresses and waits (tests/support/relay/harness_settings.hpp).
// With "--windows fake" the relay's window service is the test fake over the support folder's
// window-references folder; without it the relay has none. --secrets keeps the relay's secrets as the
// coding service's owner-only item files in DIR; without it the relay has no secret store.
// "relay_harness --browser-keeper ..." is the browser's keeper, as the product's executable runs it,
// so the relay's browser finds its keeper in this program as it does in the product.
#include <signal.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/browser/keeper/run.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/relay/fake_window_service.hpp"
#include "tests/support/relay/harness_settings.hpp"
#include "tests/support/relay/folder_secret_store.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "relay_harness: %s\n", what.c_str());
  std::exit(2);
}

unsigned long number(std::string_view option, std::string_view text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) fail(std::string(option) + " needs a number");
  return value;
}

// The build's own daemon, under Resources/ beside this program's bin/, unless the environment names
// the build or source tree to take it from.
std::filesystem::path daemon_script() {
  if (std::getenv("PELORIN_BUILD_DIR") != nullptr || std::getenv("PELORIN_SOURCE_DIR") != nullptr)
    return test_support::agentd_script();
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "Resources/agentd/agentd.mjs";
}

std::vector<boost::asio::ip::address_v4> addresses(std::string_view list) {
  std::vector<boost::asio::ip::address_v4> parsed;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto item = list.substr(0, comma);
    boost::system::error_code error;
    parsed.push_back(boost::asio::ip::make_address_v4(item, error));
    if (error) fail("--interfaces: not an IPv4 address: " + std::string(item));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return parsed;
}

void settings(std::string_view file, test_support::relay::HarnessOptions& options) {
  std::ifstream in{std::string(file)};
  if (!in) fail("--settings: cannot read " + std::string(file));
  const auto value = nlohmann::json::parse(in, nullptr, false);
  if (value.is_discarded()) fail("--settings: " + std::string(file) + " is not JSON");
  try {
    test_support::relay::apply_settings(value, options);
  } catch (const std::invalid_argument& refused) {
    fail(std::string("--settings: ") + refused.what());
  }
}

test_support::relay::HarnessOptions parse(int argc, char** argv) {
  test_support::relay::HarnessOptions options;
  options.browser.keeper_program = "/proc/self/exe";
  std::string_view windows;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--peer-header") {
      options.peer_header = true;
      continue;
    }
    if (i + 1 >= argc) fail("usage: relay_harness --support DIR [--port N] [--key K] [--frontend DIR] "
                            "[--interfaces A,B,...] [--peer-header] [--ping-ms N] [--idle-ms N] [--windows fake] "
                            "[--opencode-url URL] [--settings FILE] [--secrets DIR]");
    const std::string_view value = argv[++i];
    if (option == "--support") options.support = std::string(value);
    else if (option == "--port") options.port = static_cast<std::uint16_t>(number(option, value));
    else if (option == "--key") options.key = std::string(value);
    else if (option == "--frontend") options.frontend = std::string(value);
    else if (option == "--interfaces") options.interfaces = addresses(value);
    else if (option == "--ping-ms") options.ping_interval = std::chrono::milliseconds(number(option, value));
    else if (option == "--idle-ms") options.idle_timeout = std::chrono::milliseconds(number(option, value));
    else if (option == "--windows") windows = value;
    else if (option == "--opencode-url") options.opencode_url = std::string(value);
    else if (option == "--settings") settings(value, options);
    else if (option == "--secrets") options.secrets = std::make_shared<test_support::relay::FolderSecretStore>(std::string(value));
    else fail("unknown option " + std::string(option));
  }
  if (options.support.empty()) fail("--support DIR is required");
  if (windows == "fake") {
    options.windows = std::make_shared<test_support::relay::FakeWindowService>(options.support / "window-references");
  } else if (!windows.empty()) {
    fail("--windows: the only window service is \"fake\"");
  }
  pi::agentd::AgentdConfig agentd;
  agentd.support_dir = options.support;
  agentd.script = daemon_script();
  agentd.app_version = "0.9.1-harness";
  options.agentd = std::move(agentd);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // The browser's keeper is this program itself, as it is the product's executable for the service.
  if (argc > 1 && argv[1] == relay::browser::keeper::kRole) {
    std::signal(SIGPIPE, SIG_IGN);
    return relay::browser::keeper::run(std::vector<std::string>(argv + 2, argv + argc));
  }
  auto options = parse(argc, argv);
  // Blocked before any thread starts, so every thread leaves them to the wait below.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  try {
    test_support::relay::RelayHarness relay(std::move(options));
    std::printf("%s\n", nlohmann::json{{"key", relay.key()}, {"port", relay.port()}}.dump().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stops, &received);
    relay.shutdown(received == SIGTERM);
  } catch (const std::exception& error) {
    fail(error.what());
  }
  return 0;
}
