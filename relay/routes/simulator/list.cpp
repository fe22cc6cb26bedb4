/*
 * Builds the panel's list from three sources: the devices simctl knows, the recordings the service
 * holds and the transcript of the request's chat. The devices are listed first, because the search
 * of the transcript accepts only udids from that list. What it finds then decides, together with
 * the booted state, which devices are shown.
 */
#include "relay/routes/simulator/routes.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pi/manager/rpc_manager.hpp"
#include "relay/error.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/simulator/list_devices.hpp"
#include "relay/simulator/service.hpp"

namespace relay::routes::simulator {

namespace {

using relay::simulator::Device;

// The device the chat's agent last named in its transcript; none without a chat or a transcript.
boost::asio::awaitable<std::optional<std::string>> agent_udid(pi::RpcManager& rpc, std::optional<std::string> chat,
                                                             const std::vector<Device>& listed) {
  if (!chat) co_return std::nullopt;
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  std::string chat_id = std::move(*chat);
  auto transcript = co_await rpc.transcript(std::move(chat_id));
  // A transcript that cannot be had only means that no device is picked out; the list itself is
  // still answered.
  if (!transcript) co_return std::nullopt;
  std::set<std::string> known;
  for (const auto& device : listed) known.insert(device.udid);
  // The whole transcript is searched as one text, so it does not matter in which field a udid
  // stands. With the replace handler, invalid UTF-8 becomes a replacement character; the default
  // handler would throw and fail the request.
  const auto text = transcript->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  co_return relay::simulator::last_known_udid(text, known);
}

}  // namespace

boost::asio::awaitable<base::http::Response> list(state::Access& access, SimulatorService& service, pi::RpcManager& rpc,
                                                  base::http::Request& request) {
  if (!authenticated_device(access, request.query(), request.headers))
    co_return ApiError::invalid_access_key().into_response();
  if (request.method != base::http::Method::get) co_return ApiError::method_not_allowed().into_response();
  auto listed = co_await relay::simulator::list_devices(service.settings());
  // This answer has no "bootable" and no "recordings", so a client has to look for "error" before
  // it reads them.
  if (!listed)
    co_return json_response(200, {{"agentUdid", nullptr}, {"devices", nlohmann::json::array()}, {"error", listed.error().message}});

  auto chat = session_id(request.query(), request.headers);
  const auto agent = co_await agent_udid(rpc, std::move(chat), *listed);
  std::vector<Device> shown;
  // Without an agent device the optional is empty and equals no udid, which leaves the booted
  // devices alone.
  for (const auto& device : *listed)
    if (device.booted() || device.udid == agent) shown.push_back(device);
  // Made an object at once, because a default json value is null and would stay so when nothing is
  // being recorded.
  nlohmann::json recordings = nlohmann::json::object();
  for (const auto& [udid, started_ms] : service.recordings()) recordings[udid] = started_ms;
  co_return json_response(200, {{"agentUdid", agent ? nlohmann::json(*agent) : nlohmann::json(nullptr)},
                                {"bootable", Device::serialize_list(relay::simulator::bootable(*listed, shown))},
                                {"devices", Device::serialize_list(shown)},
                                {"recordings", std::move(recordings)}});
}

}  // namespace relay::routes::simulator
