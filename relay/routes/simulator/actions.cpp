/*
 * Carries out the panel's actions on one simulator and turns the outcome into JSON. Shutdown,
 * screenshot and record start with booted_device and go no further when it refuses. Boot makes the
 * same checks itself, since booted_device would answer 409 for the very devices it is meant to
 * start. Plain simctl commands run through act, which answers {} or an error, while recordings and
 * the stream belong to the service and are started or stopped there.
 */
#include "relay/routes/simulator/routes.hpp"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text/utf8.hpp"
#include "relay/error.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/routes/simulator/device.hpp"
#include "relay/routes/simulator/error.hpp"
#include "relay/simulator/capture.hpp"
#include "relay/simulator/list_devices.hpp"
#include "relay/simulator/service.hpp"
#include "relay/simulator/simctl.hpp"

namespace relay::routes::simulator {

namespace {

namespace asio = boost::asio;
using base::http::Response;
using relay::simulator::SimulatorError;

Response done() { return json_response(200, nlohmann::json::object()); }

// {"name", "path"} of a saved capture.
Response saved(const std::filesystem::path& path) {
  // A path that ends in a separator has an empty filename, and "." and ".." name directories, so
  // for these "name" is empty and only "path" tells where the capture went. File names are bytes
  // that need not be UTF-8, and nlohmann's default dump throws on invalid UTF-8, hence the lossy
  // decoding.
  const auto file = path.filename();
  const bool plain = !file.empty() && file != "." && file != "..";
  return json_response(200, {{"name", plain ? base::text::decode_utf8_lossy(file.string()) : std::string()},
                             {"path", base::text::decode_utf8_lossy(path.string())}});
}

// A simctl action that ended in failure, in the tool's words.
Response failed(const char* action, std::string_view output) {
  return api_error(SimulatorError::unavailable(relay::simulator::failure(action, output))).into_response();
}

// One simctl action on the device: {} when it succeeds.
asio::awaitable<Response> act(const SimulatorService& service, std::vector<std::string> arguments, const char* action) {
  // Two failures are kept apart: an error of the call itself keeps its own message, while a run
  // that ended without success is reported with what it wrote to err.
  auto ran = co_await relay::simulator::simctl(service.settings(), std::move(arguments), service.settings().timings.action);
  if (!ran) co_return api_error(std::move(ran).error()).into_response();
  if (!ran->status.success()) co_return failed(action, ran->err);
  co_return done();
}

}  // namespace

asio::awaitable<Response> boot(state::Access& access, SimulatorService& service, base::http::Request& request) {
  if (!authenticated_device(access, request.query(), request.headers))
    co_return ApiError::invalid_access_key().into_response();
  if (request.method != base::http::Method::post) co_return ApiError::method_not_allowed().into_response();
  // Listed udids are compared letter for letter, so the query's is put in upper case first. A
  // missing one is looked up as an empty string.
  const auto udid = relay::simulator::upper_case_udid(query_value(request.query(), "udid").value_or(""));
  auto listed = co_await relay::simulator::list_devices(service.settings());
  if (!listed) co_return api_error(std::move(listed).error()).into_response();
  // The runtime has to begin with "iOS": "iOS 17.0" passes, while "watchOS 10.0" gets the same 404
  // as an unknown udid.
  const auto device = std::ranges::find_if(*listed, [&](const auto& d) {
    return d.udid == udid && d.runtime.size() >= 3 && d.runtime.starts_with("iOS");
  });
  if (device == listed->end()) co_return ApiError::not_found("no such simulator on this Mac").into_response();

  // From here on udid equals that of a listed device, so simctl gets no unchecked text from the
  // query.
  std::vector<std::string> arguments = {"boot", udid};
  auto ran = co_await relay::simulator::simctl(service.settings(), std::move(arguments), service.settings().timings.action);
  if (!ran) co_return api_error(std::move(ran).error()).into_response();
  // Booting a running device fails, and says so; it is running all the same.
  if (ran->status.success() || base::text::decode_utf8_lossy(ran->err).find("current state: Booted") != std::string::npos)
    co_return done();
  co_return failed("start the simulator", ran->err);
}

asio::awaitable<Response> shutdown(state::Access& access, SimulatorService& service, base::http::Request& request) {
  auto device = co_await booted_device(access, service, request);
  if (!device) co_return std::move(device.error()).into_response();
  std::string udid = device->udid;
  // Both are ended while the device still runs. The result of stopping the recording is dropped,
  // so a recording that cannot be saved does not keep the device from shutting down.
  if (service.recordings().contains(udid)) (void)co_await service.stop_recording(udid);
  co_await service.stop_stream(udid);
  // Named rather than temporaries inside co_await: g++ 12 destroys such temporaries twice.
  std::vector<std::string> arguments = {"shutdown", device->udid};
  co_return co_await act(service, std::move(arguments), "shut the simulator down");
}

asio::awaitable<Response> screenshot(state::Access& access, SimulatorService& service, base::http::Request& request) {
  auto device = co_await booted_device(access, service, request);
  if (!device) co_return std::move(device.error()).into_response();
  // The path is settled before the shot because simctl writes the file itself; nothing is copied
  // or renamed afterwards.
  const auto path = co_await relay::simulator::capture_path(service.settings(), "Screenshot", device->name, "png");
  std::vector<std::string> arguments = {"io", device->udid, "screenshot", "--type=png", path.string()};
  auto taken = co_await act(service, std::move(arguments), "take the screenshot");
  // On success act answers an empty object, which is replaced by the file's name and path. Any
  // other status goes to the client as it is.
  if (taken.status != 200) co_return taken;
  co_return saved(path);
}

asio::awaitable<Response> record(state::Access& access, SimulatorService& service, base::http::Request& request) {
  auto device = co_await booted_device(access, service, request);
  if (!device) co_return std::move(device.error()).into_response();
  const auto action = query_value(request.query(), "action");
  if (action == "stop") {
    auto stopped = co_await service.stop_recording(device->udid);
    if (!stopped) co_return api_error(std::move(stopped).error()).into_response();
    co_return saved(*stopped);
  }
  // A missing action is an empty optional that equals neither word, so it ends here too. The
  // device was checked first: a wrong action for an unknown device answers 404, not 400.
  if (action != "start") co_return ApiError::bad_request("action must be start or stop").into_response();
  auto started = co_await service.start_recording(device->udid, device->name);
  if (!started) co_return api_error(std::move(started).error()).into_response();
  co_return json_response(200, {{"startedMs", *started}});
}

}  // namespace relay::routes::simulator
