#include "tests/support/relay/harness_settings.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace test_support::relay {

namespace {

using Reader = std::function<void(const nlohmann::json& value, const std::string& where)>;

void read_object(const nlohmann::json& object, const std::string& where, const std::map<std::string, Reader>& readers) {
  if (!object.is_object()) throw std::invalid_argument(where + " must be an object");
  for (const auto& [name, value] : object.items()) {
    const auto reader = readers.find(name);
    const std::string path = where + "." + name;
    if (reader == readers.end()) throw std::invalid_argument("unknown setting " + path);
    reader->second(value, path);
  }
}

template <class Target>
Reader text(Target& target) {
  return [&target](const nlohmann::json& value, const std::string& where) {
    if (!value.is_string()) throw std::invalid_argument(where + " must be a text");
    target = value.get<std::string>();
  };
}

Reader milliseconds(std::chrono::milliseconds& target) {
  return [&target](const nlohmann::json& value, const std::string& where) {
    if (!value.is_number_unsigned()) throw std::invalid_argument(where + " must be a whole number of milliseconds");
    target = std::chrono::milliseconds(value.get<std::uint64_t>());
  };
}

void read_boat(const nlohmann::json& value, const std::string& where, ::relay::boat::Settings& boat) {
  auto& timings = boat.timings;
  read_object(value, where,
              {{"ssh", text(boat.ssh_program)},
               {"sshKeygen", text(boat.ssh_keygen_program)},
               {"controlBase", text(boat.control_base)},
               {"apiBase", text(boat.default_api_base)},
               {"loginUser", text(boat.login_user)},
               {"upkeepTickMs", milliseconds(timings.upkeep_tick)},
               {"readyPollMs", milliseconds(timings.ready_poll)},
               {"readyDeadlineMs", milliseconds(timings.ready_deadline)},
               {"loginPauseMs", milliseconds(timings.login_pause)},
               {"loginDeadlineMs", milliseconds(timings.login_deadline)},
               {"keygenDeadlineMs", milliseconds(timings.keygen_deadline)},
               {"apiConnectMs", milliseconds(timings.api_connect)},
               {"apiRequestMs", milliseconds(timings.api_request)}});
}

void read_gmail(const nlohmann::json& value, const std::string& where, HarnessOptions& options) {
  auto& endpoints = options.gmail_endpoints;
  read_object(value, where,
              {{"authorizationEndpoint", text(endpoints.authorization)},
               {"tokenEndpoint", text(endpoints.token)},
               {"apiBase", text(endpoints.api_base)},
               {"issuer", text(endpoints.issuer)},
               {"connectMs", milliseconds(options.gmail_timings.connect)},
               {"requestMs", milliseconds(options.gmail_timings.request)}});
}

Reader count(int& target) {
  return [&target](const nlohmann::json& value, const std::string& where) {
    if (!value.is_number_unsigned()) throw std::invalid_argument(where + " must be a whole number");
    target = value.get<int>();
  };
}

void read_simulator(const nlohmann::json& value, const std::string& where, ::relay::simulator::Settings& simulator) {
  auto& timings = simulator.timings;
  read_object(value, where,
              {{"xcrun", text(simulator.xcrun)},
               {"date", text(simulator.date)},
               {"kill", text(simulator.kill)},
               {"plutil", text(simulator.plutil)},
               {"sips", text(simulator.sips)},
               {"deviceTypes", text(simulator.device_types)},
               {"chromes", text(simulator.chromes)},
               {"actionMs", milliseconds(timings.action)},
               {"recordStartMs", milliseconds(timings.record_start)},
               {"recordStopMs", milliseconds(timings.record_stop)},
               {"listMs", milliseconds(timings.list)},
               {"serveSimMs", milliseconds(timings.serve_sim)},
               {"readyProbes", count(timings.ready_probes)},
               {"readyPauseMs", milliseconds(timings.ready_pause)},
               {"probeMs", milliseconds(timings.probe)},
               {"idleStopMs", milliseconds(timings.idle_stop)},
               {"streamConnectMs", milliseconds(timings.stream_connect)},
               {"inputCloseMs", milliseconds(timings.input_close)}});
}

}  // namespace

void apply_settings(const nlohmann::json& settings, HarnessOptions& options) {
  read_object(settings, "settings",
              {{"boat", [&options](const nlohmann::json& value, const std::string& where) { read_boat(value, where, options.boat); }},
               {"gmail", [&options](const nlohmann::json& value, const std::string& where) { read_gmail(value, where, options); }},
               {"simulator", [&options](const nlohmann::json& value, const std::string& where) {
                  read_simulator(value, where, options.simulator);
                }}});
}

}  // namespace test_support::relay
