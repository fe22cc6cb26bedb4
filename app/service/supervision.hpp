#pragma once
// How the other roles reach the coding service through its socket: whether it answers, making sure it
// runs (kicking its service job when the default folder is in use and the job is loaded, else starting
// this executable with "--service" in a process group of its own), and stopping it ("--service-stop").
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "mac/keychain/exchange.hpp"
#include "store/paths.hpp"

namespace app::service {

struct SupervisionTimings {
  std::chrono::milliseconds health_limit{1000};
  std::chrono::milliseconds poll{100};
  std::chrono::milliseconds start_deadline{75'000};
  std::chrono::milliseconds exit_grace{2000};
  std::chrono::milliseconds stop_limit{60'000};
  int stop_probes = 100;  // "ten seconds" in the failure text
};

struct SupervisionSettings {
  std::filesystem::path launchctl = "/bin/launchctl";
  std::filesystem::path executable;  // empty: this executable
  mac::keychain::Settings keychain;
  SupervisionTimings timings;
};

inline constexpr const char* kServiceLabel = "io.pelorin.sh.code-service";
inline constexpr const char* kLogFileName = "code-service.log";

// True when the health route answered 2xx within the limit; never fails.
boost::asio::awaitable<bool> healthy(std::filesystem::path socket, SupervisionSettings settings = {});

boost::asio::awaitable<std::expected<void, std::string>> ensure_running(store::SupportPaths paths,
                                                                        SupervisionSettings settings = {});

// The stop route's answer, once the service no longer answers.
boost::asio::awaitable<std::expected<nlohmann::json, std::string>> stop_service(store::SupportPaths paths,
                                                                                SupervisionSettings settings = {});

// "exit status: 1", "signal: 9 (SIGKILL)".
std::string exit_status_text(int code, int signal);

}  // namespace app::service
