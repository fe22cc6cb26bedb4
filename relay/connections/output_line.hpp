#pragma once
// One line of what a probed tool prints: the tool runs with the children's environment and no input,
// for at most the probe's time limit, and only a run that exits with 0 counts.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relay::connections {

// The first line of the output that is not blank, trimmed: standard output, or standard error when
// the output is blank. Invalid UTF-8 is replaced.
std::optional<std::string> first_line(std::string_view out, std::string_view err);

// None when the program cannot start, runs past `limit` (it is killed), fails, or prints no line.
boost::asio::awaitable<std::optional<std::string>> first_output_line(std::filesystem::path program,
                                                                     std::vector<std::string> arguments,
                                                                     std::chrono::milliseconds limit);

}  // namespace relay::connections
