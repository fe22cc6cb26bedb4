#pragma once
// The real coding service as the benchmarks run it: `pelorin --service` on a fresh support base of its
// own, in a folder that the run removes, with only the relay's port chosen, on loopback. A program that
// includes this defines bench::fail, with stop_run.
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/env/environment.hpp"
#include "base/http/listener.hpp"
#include "base/process/child.hpp"
#include "mac/keychain/file_items.hpp"

namespace bench {

[[noreturn]] void fail(const std::string& what);

// What a failed run must still end: the service, its agent daemon and their folder.
inline std::function<void()> clean_up;

// Says what failed, as `program`, ends what clean_up names and exits 2.
[[noreturn]] inline void stop_run(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  if (const auto ending = std::exchange(clean_up, nullptr)) ending();
  std::_Exit(2);
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A folder of its own with the support base, HOME and data home the service is started with, as a
// user's first start would find them.
struct Home {
  std::filesystem::path folder;
  std::uint16_t port = 0;

  std::filesystem::path base() const { return folder / "base"; }
  std::filesystem::path support() const { return base() / "pelorin sh"; }
  std::filesystem::path data() const { return folder / "data"; }
  std::filesystem::path log() const { return folder / "service.log"; }
  std::filesystem::path work() const { return folder / "work"; }

  static Home make() {
    namespace fs = std::filesystem;
    char folder_template[] = "/tmp/pelorin-load-XXXXXX";
    if (::mkdtemp(folder_template) == nullptr) fail("mkdtemp");
    Home home{.folder = folder_template};
    auto listener = base::http::Listener::bind_tcp("127.0.0.1", 0);
    if (!listener) fail("no free port");
    home.port = listener->port();
    fs::create_directories(home.support());
    fs::create_directories(home.folder / "home");
    fs::create_directories(home.data());
    fs::create_directories(home.work());
    std::ofstream(home.support() / "config.json") << nlohmann::json{{"port", home.port}}.dump();
    // The daemon's launcher looks for a private Node in the data home first: share the user's.
    const char* user_home = std::getenv("HOME");
    const char* data = std::getenv("XDG_DATA_HOME");
    const fs::path shared = data != nullptr && *data == '/' ? fs::path(data) / "pi-node"
                            : user_home != nullptr         ? fs::path(user_home) / ".local/share/pi-node"
                                                           : fs::path();
    if (!shared.empty() && fs::exists(shared)) fs::create_directory_symlink(shared, home.data() / "pi-node");
    return home;
  }

  base::env::Environment environment() const {
    auto environment = base::env::current_environment();
    std::erase_if(environment, [](const auto& variable) {
      for (const char* name : {"HOME", "XDG_DATA_HOME", "PELORIN_SH_SUPPORT_BASE", "PELORIN_SH_RELAY_ADDRESS",
                               "PELORIN_AGENTD_STREAM_MS", "DBUS_SESSION_BUS_ADDRESS", "PELORIN_SH_SESSION_ROOT",
                               "PI_CODING_AGENT_SESSION_DIR"})
        if (variable.first == name) return true;
      return false;
    });
    environment.emplace_back("HOME", (folder / "home").string());
    environment.emplace_back("XDG_DATA_HOME", data().string());
    environment.emplace_back("PELORIN_SH_SUPPORT_BASE", base().string());
    environment.emplace_back("PELORIN_SH_RELAY_ADDRESS", "127.0.0.1");
    environment.emplace_back("PELORIN_AGENTD_STREAM_MS", "0");  // the offline model's pieces at once
    return environment;
  }

  // The relay's master key, which the service made on its first start.
  std::string master_key() const {
    mac::keychain::FileItems items(data() / "pelorin sh" / "keychain");
    auto key = items.read("relay-master-key");
    if (!key || !*key || (*key)->empty()) fail("the service made no relay master key");
    return **key;
  }

  // The agent daemon ended, and the folder removed.
  void remove() const {
    using namespace std::chrono_literals;
    end_its_processes();
    std::this_thread::sleep_for(500ms);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // The processes with the home's folder in their environment: the service and what it started.
  std::vector<pid_t> its_processes() const {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const auto name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) continue;
      if (read_text(entry.path() / "environ").find(folder.string()) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
  }

  // The agent daemon the service started; 0 when none runs.
  pid_t agent_daemon() const {
    for (const pid_t pid : its_processes()) {
      if (read_text("/proc/" + std::to_string(pid) + "/cmdline").find("agentd.mjs") != std::string::npos) return pid;
    }
    return 0;
  }

  // Processes left with the home's folder in their environment (the agent daemon): ended by pid.
  void end_its_processes() const {
    for (const pid_t pid : its_processes()) ::kill(pid, SIGTERM);
  }
};

// Started, and ready: its log says so.
inline base::process::Child start_service(const std::filesystem::path& pelorin, const Home& home) {
  using namespace std::chrono_literals;
  base::process::Command command;
  command.program = pelorin;
  command.arguments = {"--service"};
  command.environment = home.environment();
  command.stdout_stream = base::process::Redirect::append_file(home.log());
  command.stderr_stream = base::process::Redirect::append_file(home.log());
  auto child = base::process::spawn(command);
  if (!child) fail("cannot start the service: " + child.error().message());
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (read_text(home.log()).find("coding service ready on ") == std::string::npos) {
    if (child->try_wait()) fail("the service ended at its start:\n" + read_text(home.log()));
    if (std::chrono::steady_clock::now() > until) fail("the service was not ready within 60 s:\n" + read_text(home.log()));
    std::this_thread::sleep_for(10ms);
  }
  return std::move(*child);
}

// "1.23 4.56 7.89", from /proc/loadavg.
inline std::string load_average() {
  std::istringstream fields(read_text("/proc/loadavg"));
  std::string one, five, fifteen;
  fields >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace bench
