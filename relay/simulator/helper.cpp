/*
 * Reads a stream helper's description of itself and derives the addresses and paths that go with
 * it. Helper::parse reads the JSON through RecordTraits and then passes both URLs through
 * is_loopback_url, so a Helper it returns has met those conditions.
 */
#include "relay/simulator/helper.hpp"

#include "base/url.hpp"
#include "core/read.hpp"

namespace core::read {

template <>
struct RecordTraits<relay::simulator::Helper> {
  using Body = relay::simulator::Helper;
  static constexpr std::string_view name = "Helper";
  static constexpr auto members = std::tuple{required("streamUrl", &Body::stream_url), required("wsUrl", &Body::ws_url),
                                             defaulted("pid", &Body::pid)};
};

}  // namespace core::read

namespace relay::simulator {

namespace {

constexpr std::string_view kStreamSuffix = "/stream.mjpeg";

}  // namespace

std::optional<Helper> Helper::parse(std::string_view text) {
  auto helper = core::read::from_text<Helper>(text);
  if (!helper || !is_loopback_url(helper->stream_url, "http") || !is_loopback_url(helper->ws_url, "ws"))
    return std::nullopt;
  return std::move(*helper);
}

std::string Helper::health_url() const {
  // The suffix must end the URL, so an address with a query after it is probed as it stands.
  if (!stream_url.ends_with(kStreamSuffix)) return stream_url;
  return stream_url.substr(0, stream_url.size() - kStreamSuffix.size()) + "/health";
}

bool is_loopback_url(std::string_view url, std::string_view scheme) {
  const auto parsed = base::url::parse(url);
  // The host is compared as text and nothing is resolved, so "localhost" is refused as well.
  return parsed && parsed->scheme == scheme && parsed->host == "127.0.0.1" && parsed->port.has_value() &&
         parsed->username.empty() && parsed->password.empty();
}

std::filesystem::path state_file(const std::filesystem::path& folder, std::string_view udid) {
  return folder / "serve-sim" / ("server-" + std::string(udid) + ".json");
}

}  // namespace relay::simulator
