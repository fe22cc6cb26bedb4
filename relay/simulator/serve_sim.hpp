#pragma once
// serve-sim, the outside package that streams a simulator's screen, run through npx at its pinned
// version: "npx --yes serve-sim@0.1.47 <arguments>".
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env/environment.hpp"
#include "relay/simulator/error.hpp"

namespace relay::simulator {

inline constexpr std::string_view kServeSim = "serve-sim@0.1.47";

// The first "npx" that is a regular file in the folders of the environment's PATH.
std::optional<std::filesystem::path> find_npx(const base::env::Environment& environment);

// The environment of a serve-sim run: `environment` without the variables that hold the service's own
// credentials. serve-sim is downloaded code and needs none of them.
base::env::Environment without_secrets(base::env::Environment environment);

// Its standard output. A run that outlasts `wait` is left running.
boost::asio::awaitable<std::expected<std::string, SimulatorError>> run_serve_sim(
    base::env::Environment environment, std::vector<std::string> arguments, std::chrono::milliseconds wait);

}  // namespace relay::simulator
