#pragma once
// What the sandbox VMs take from outside the relay: the programs they run, the folders and addresses
// they use, the login on the VMs, their waits and the clocks their idle stop reads. Every member
// defaults to the product's value; tests shorten the waits and point the rest at their own parts.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace relay::boat {

struct Timings {
  // The idle stop's pass.
  std::chrono::milliseconds upkeep_tick{60'000};
  // A VM on its way up is asked again after this pause, for at most the deadline.
  std::chrono::milliseconds ready_poll{2'000};
  std::chrono::milliseconds ready_deadline{180'000};
  // A refused SSH login is tried again after this pause, for at most the deadline.
  std::chrono::milliseconds login_pause{1'500};
  std::chrono::milliseconds login_deadline{45'000};
  // One ssh-keygen run; it never waits for input, so only a broken program takes this long.
  std::chrono::milliseconds keygen_deadline{30'000};
  // One REST call: its connection, and the whole exchange.
  std::chrono::milliseconds api_connect{15'000};
  std::chrono::milliseconds api_request{150'000};
};

struct Settings {
  std::filesystem::path ssh_program = "/usr/bin/ssh";
  std::filesystem::path ssh_keygen_program = "/usr/bin/ssh-keygen";
  // Where the per-user folder of shared SSH connections is made.
  std::filesystem::path control_base = "/tmp";
  // The sandbox service's API when neither BOAT_API_URL nor the command-line tool names one.
  std::string default_api_base = "https://api.boat.dev/api/v1";
  // The account the VMs are logged in to.
  std::string login_user = "user";
  Timings timings;
  // When a VM was last used is read on the first, an archive deadline on the second.
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
};

}  // namespace relay::boat
