/*
 * Builds one card by gathering facts step by step and then settling its state, status and buttons.
 * Without a usable executable it ends early. Otherwise the path, the cached models and the
 * daemon's facts become detail lines in that order, the executable is run for its version, and
 * that version is compared with the newest published one. A daemon problem becomes a detail line
 * and an error state instead of stopping the build. The steps are awaited one after another, so
 * their waits add up.
 */
#include "relay/connections/pi_item.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/members.hpp"
#include "base/text/utf8.hpp"
#include "core/models.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/connections/commands.hpp"
#include "relay/connections/latest_pi_version.hpp"
#include "relay/connections/output_line.hpp"
#include "relay/connections/settings.hpp"
#include "relay/connections/version.hpp"
#include "relay/state/model_catalog.hpp"
#include "relay/state/settings.hpp"
#include "store/paths.hpp"

namespace relay::connections {

namespace {

constexpr std::uint64_t kMebibyte = 1024 * 1024;
constexpr const char* kNotConfigured = "agentd is not configured";
// Shown when the path in the relay's settings is not usable but a new lookup finds an executable.
constexpr const char* kStartedWithout =
    "Installed after pelorin sh started. Quit and reopen it to start chats with Pi.";

// The values follow the member order of Action: id, label, command, url, primary. Each of these
// three actions has either a command or a url, not both.
Action docs() { return {"docs", "Pi docs", std::nullopt, "https://pi.pelorin.sh/", false}; }
Action install() { return {"install", "Install", std::string(kPiInstall), std::nullopt, true}; }
Action update() { return {"update", "Update Pi", std::string(kPiUpdate), std::nullopt, true}; }

// A relative path is refused, as its meaning would depend on the working directory. The error_code
// overload returns false for an absent or unreadable path where the other one could throw.
bool usable(const std::filesystem::path& path) {
  std::error_code error;
  return path.is_absolute() && std::filesystem::is_regular_file(path, error);
}

std::string text_or_unknown(const nlohmann::json& info, const char* name) {
  const auto* text = base::json::text_member(info, name);
  return text ? *text : std::string("unknown");
}

}  // namespace

std::vector<Detail> daemon_details(const nlohmann::json& info) {
  std::vector<Detail> details{{"Node", text_or_unknown(info, "node")},
                              {"agentd", text_or_unknown(info, "agentd")},
                              {"Pi", text_or_unknown(info, "pi")}};
  const auto* sessions = base::json::member(info, "sessions");
  // A missing "sessions", or one that is not an array, is shown as 0 open chats.
  details.push_back({"Open chats", std::to_string(sessions && sessions->is_array() ? sessions->size() : 0)});
  const auto* rss = base::json::member(info, "rss");
  // The sign is checked before the unsigned read, which would turn a negative integer into a huge
  // one. The division drops the remainder: 157286400 gives 150 MiB, and anything below 1048576
  // gives 0 MiB.
  if (rss && rss->is_number_integer() && (rss->is_number_unsigned() || rss->get<std::int64_t>() >= 0)) {
    details.push_back({"RSS", fmt::format("{} MiB", rss->get<std::uint64_t>() / kMebibyte)});
  }
  return details;
}

namespace {

// The problem text, or none once the facts are on the card.
boost::asio::awaitable<std::optional<std::string>> ask_daemon(ConnectionItem& item, pi::RpcManager& rpc) {
  // Answered before any call is made, so a missing daemon setting costs no wait for the call
  // deadline.
  if (!rpc.config().agentd) co_return std::string(kNotConfigured);
  // Named: g++ 12 cannot take a literal or a braced list as an argument inside co_await.
  std::string method = "agentd.info";
  auto params = nlohmann::json::object();
  auto info = co_await rpc.call(std::move(method), std::move(params), rpc.timings().call_deadline);
  if (!info) co_return info.error().message;
  auto facts = daemon_details(*info);
  // Appended after the lines already on the card. On the two problem paths above, the card is left
  // untouched.
  item.details.insert(item.details.end(), facts.begin(), facts.end());
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<ConnectionItem> pi_item(const state::Settings& relay, state::ModelCatalogCache& models,
                                               pi::RpcManager& rpc, LatestVersionCache& latest,
                                               const Settings& settings) {
  ConnectionItem item{.id = "pi",
                      .name = "Pi",
                      .summary = "The coding agent every chat runs. Models, sessions and extensions are Pi's."};
  // Decides which path is used here, and further down whether the card gets the note and the error
  // state.
  const bool started_with = usable(relay.pi_path);
  std::filesystem::path executable = relay.pi_path;
  if (!started_with) executable = store::paths::resolve_pi_path(relay.config.pi_path);
  // A path that was usable at the first check is not looked at again; only the result of the new
  // lookup still needs the test.
  if (!started_with && !usable(executable)) {
    item.state = ConnectionState::missing;
    item.status = "Not installed";
    item.actions = {install(), docs()};
    co_return item;
  }
  // The bytes of a path need not be UTF-8, but a JSON string must be, so invalid ones are
  // replaced.
  item.details.push_back({"Executable", base::text::decode_utf8_lossy(executable.native())});

  if (const auto catalog = co_await models.cached()) {
    const auto shown = core::models::picker_models(catalog->models).size();
    item.details.push_back({"Models", fmt::format("{} available", shown)});
  }
  const auto problem = co_await ask_daemon(item, rpc);
  if (problem) item.details.push_back({"Problem", *problem});
  if (!started_with) item.details.push_back({"Note", kStartedWithout});
  // Kept until the end because the version check still runs for a broken card and can add an
  // update offer.
  const bool broken = problem || !started_with;

  std::vector<std::string> arguments{"--version"};
  const auto line = co_await first_output_line(executable, std::move(arguments), settings.timings.probe);
  // The details gathered so far stay on the card. The newest version is not asked for, since there
  // is nothing to compare it with.
  if (!line) {
    item.state = ConnectionState::error;
    item.status = "Installed, but `pi --version` failed";
    item.actions = {install(), docs()};
    co_return item;
  }
  const auto installed = version_of(*line);
  const auto newest = co_await latest_pi_version(relay.pi_version_url, latest, settings);
  // If either text does not parse, nothing is offered. Installed 0.9.2 and published 0.10.0 give
  // an offer, because 10 is above 9 as a number.
  const bool update_offered = newest && is_newer(*newest, installed);
  if (update_offered) {
    item.details.push_back({"Latest", *newest});
    item.actions = {update(), docs()};
    item.status = fmt::format("Pi {} is available", *newest);
  } else {
    item.actions = {docs()};
    item.status = fmt::format("Pi {}", installed);
  }
  // An error outranks an update: a broken card with a newer version keeps the update button and
  // its status text, but its state is error.
  item.state = broken           ? ConnectionState::error
               : update_offered ? ConnectionState::update_available
                                : ConnectionState::connected;
  co_return item;
}

}  // namespace relay::connections
