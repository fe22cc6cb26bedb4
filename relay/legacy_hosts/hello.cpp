/*
 * Reads a host's first line in two stages: the record traits fix which members must be present and
 * of what type, then their values are checked.
 */
#include "relay/legacy_hosts/hello.hpp"

#include <tuple>

#include "core/read.hpp"
#include "relay/legacy_hosts/pi_group.hpp"

namespace core::read {
template <>
struct RecordTraits<relay::legacy_hosts::Hello> {
  using Hello = relay::legacy_hosts::Hello;
  static constexpr std::string_view name = "Hello";
  static constexpr auto members = std::tuple{required("sessionId", &Hello::session_id), required("pid", &Hello::pid)};
};
}  // namespace core::read

namespace relay::legacy_hosts {

std::expected<Hello, std::string> read_hello(std::string_view line) {
  auto hello = core::read::from_text<Hello>(line);
  if (!hello) return std::unexpected("the host answered something else");
  // The pid later names the process group to kill, so a number that parses but lies below
  // kLowestPi is refused here.
  if (hello->session_id.empty() || hello->pid < kLowestPi) return std::unexpected("the host's hello names no chat or Pi");
  return std::move(*hello);
}

}  // namespace relay::legacy_hosts
