/*
 * Reads the settings by tables: each feature has a map from member name to a Reader, a function
 * that checks one JSON value and stores it straight into the options. apply_settings walks the top
 * level and hands each feature's object to its own function, which walks it with the same
 * read_object. The path grows on the way down, so an error names the full place, such as
 * settings.boat.readyPollMs. A new setting needs one more entry in its feature's table.
 */
#include "tests/support/relay/harness_settings.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace test_support::relay {

namespace {

using Reader = std::function<void(const nlohmann::json& value, const std::string& where)>;

// Goes through the members that are present, not through the readers, so a setting left out keeps
// its target's value and an empty object changes nothing. Values are stored as they are met: when
// a later member throws, the earlier ones have already been applied, and the options should then
// not be used.
void read_object(const nlohmann::json& object, const std::string& where, const std::map<std::string, Reader>& readers) {
  // Null and arrays are refused here too, so a feature cannot be switched off with null; leave it
  // out instead.
  if (!object.is_object()) throw std::invalid_argument(where + " must be an object");
  for (const auto& [name, value] : object.items()) {
    const auto reader = readers.find(name);
    const std::string path = where + "." + name;
    // The name is checked before the value is looked at, so an unknown member is refused whatever
    // it holds.
    if (reader == readers.end()) throw std::invalid_argument("unknown setting " + path);
    reader->second(value, path);
  }
}

// The Reader keeps a reference to its target, not a copy, so the target must outlive it. The
// tables below are temporaries used up within one read_object call, while the targets belong to
// the caller's options.
template <class Target>
Reader text(Target& target) {
  return [&target](const nlohmann::json& value, const std::string& where) {
    if (!value.is_string()) throw std::invalid_argument(where + " must be a text");
    target = value.get<std::string>();
  };
}

// Takes 0 and upwards: 1500 becomes 1500 ms, while -5, 2.5 and "1500" are refused. The test is on
// the JSON library's unsigned kind, which its parser gives to whole numbers without a sign; a
// value built in C++ from a plain int is of the signed kind and is refused as well.
Reader milliseconds(std::chrono::milliseconds& target) {
  return [&target](const nlohmann::json& value, const std::string& where) {
    if (!value.is_number_unsigned()) throw std::invalid_argument(where + " must be a whole number of milliseconds");
    target = std::chrono::milliseconds(value.get<std::uint64_t>());
  };
}

// The same check for plain numbers that are not times, stored in whatever whole-number type the
// target has.
template <class Whole>
Reader count(Whole& target) {
  return [&target](const nlohmann::json& value, const std::string& where) {
    if (!value.is_number_unsigned()) throw std::invalid_argument(where + " must be a whole number");
    target = value.get<Whole>();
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

// Takes the whole options, because the addresses and the waits lie in two separate members of it.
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

// Comparing a JSON value with a text is false for any other type, so a number or null ends in the
// same error as a wrong word. The target changes only on a match.
Reader terminal_form(::mac::terminal::Form& target) {
  return [&target](const nlohmann::json& value, const std::string& where) {
    if (value == "open") target = ::mac::terminal::Form::open_with_terminal;
    else if (value == "emulator") target = ::mac::terminal::Form::emulator;
    else throw std::invalid_argument(where + " must be \"open\" or \"emulator\"");
  };
}

// One table fills two places: piVersionUrl goes to the options themselves, the rest to the
// connections settings.
void read_connections(const nlohmann::json& value, const std::string& where, HarnessOptions& options) {
  auto& connections = options.connections;
  read_object(value, where,
              {{"xcodeSelect", text(connections.xcode_select)},
               {"xcrun", text(connections.xcrun)},
               {"searchPath", text(connections.search_path)},
               {"terminal", text(connections.terminal.program)},
               {"terminalForm", terminal_form(connections.terminal.form)},
               {"piVersionUrl", text(options.pi_version_url)},
               {"probeMs", milliseconds(connections.timings.probe)},
               {"fetchMs", milliseconds(connections.timings.fetch)}});
}

// The cliConfig path likewise lies in the options, beside the voice timings rather than among
// them.
void read_voice(const nlohmann::json& value, const std::string& where, HarnessOptions& options) {
  auto& timings = options.voice_timings;
  read_object(value, where,
              {{"cliConfig", text(options.cli_config)},
               {"listRequestMs", milliseconds(timings.list_request)},
               {"speechRequestMs", milliseconds(timings.speech_request)},
               {"transcriptionRequestMs", milliseconds(timings.transcription_request)},
               {"listFreshMs", milliseconds(timings.list_fresh)},
               {"failureFreshMs", milliseconds(timings.failure_fresh)},
               {"drainTimeMs", milliseconds(timings.drain_time)},
               {"drainBytes", count(timings.drain_bytes)}});
}

}  // namespace

// The lambdas fit each feature's function to the Reader form by adding the part of the options it
// fills. "settings" is the root of every path, so a misspelt feature is reported as, say,
// settings.baot.
void apply_settings(const nlohmann::json& settings, HarnessOptions& options) {
  read_object(settings, "settings",
              {{"boat", [&options](const nlohmann::json& value, const std::string& where) { read_boat(value, where, options.boat); }},
               {"gmail", [&options](const nlohmann::json& value, const std::string& where) { read_gmail(value, where, options); }},
               {"simulator", [&options](const nlohmann::json& value, const std::string& where) {
                  read_simulator(value, where, options.simulator);
                }},
               {"connections", [&options](const nlohmann::json& value, const std::string& where) {
                  read_connections(value, where, options);
                }},
               {"voice", [&options](const nlohmann::json& value, const std::string& where) { read_voice(value, where, options); }}});
}

}  // namespace test_support::relay
