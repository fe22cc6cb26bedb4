#pragma once
// Where a screenshot or a recording of a simulator is saved: the Desktop (or the home folder without
// one), under "Simulator <kind> - <device> - <date>.<extension>".
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <string_view>

#include "relay/simulator/settings.hpp"

namespace relay::simulator {

// ":" and "/" of the device name become "-", so that the name stays one file name; nothing else changes.
std::string capture_name(std::string_view kind, std::string_view device, std::string_view date, std::string_view extension);

// The date as the date program prints "+%Y-%m-%d at %H.%M.%S", else the epoch time in milliseconds.
boost::asio::awaitable<std::filesystem::path> capture_path(const Settings& settings, std::string_view kind,
                                                           std::string_view device, std::string_view extension);

// Milliseconds since the Unix epoch, 0 before it.
std::int64_t epoch_milliseconds();

}  // namespace relay::simulator
