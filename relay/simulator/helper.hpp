#pragma once
// The live-stream helper of one device, as it describes itself on one line of its output and in its
// state file: {"streamUrl", "wsUrl", "pid"}. A description is believed only when both addresses are on
// 127.0.0.1 with a port of their own, so that a forged state file cannot point the relay elsewhere.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace relay::simulator {

struct Helper {
  std::string stream_url;  // http: the device's screen as MJPEG
  std::string ws_url;      // ws: its input socket
  std::uint32_t pid = 0;   // 0: not given

  // None for text that is not one description, or whose addresses are not loopback ones.
  static std::optional<Helper> parse(std::string_view text);
  // Where the helper answers once its stream is ready: "/health" beside a ".../stream.mjpeg" stream,
  // the stream itself otherwise.
  std::string health_url() const;
};

// `url` has `scheme`, the host 127.0.0.1 written as such, a port that is not the scheme's default, and
// no user name or password.
bool is_loopback_url(std::string_view url, std::string_view scheme);

// <folder>/serve-sim/server-<udid>.json, where serve-sim writes it when its TMPDIR is `folder`.
std::filesystem::path state_file(const std::filesystem::path& folder, std::string_view udid);

}  // namespace relay::simulator
