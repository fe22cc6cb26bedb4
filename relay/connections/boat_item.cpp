/*
 * Builds the sandbox service's card from three probes: the command-line tool on disk, the stored
 * credential, and the service's answers about account and limits. Without a credential the card is
 * finished early and no request is sent. With one, the account answer alone decides between
 * connected, expired and error, while the limits only add a line. The tool is not needed to be
 * connected; its absence changes the buttons and details.
 */
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/env/home.hpp"
#include "base/text/utf8.hpp"
#include "relay/boat/api_answer.hpp"
#include "relay/boat/service.hpp"
#include "relay/connections/cards.hpp"
#include "relay/connections/commands.hpp"
#include "relay/connections/find_executable.hpp"
#include "relay/connections/output_line.hpp"
#include "relay/connections/plan_line.hpp"
#include "relay/connections/settings.hpp"
#include "relay/connections/version.hpp"

namespace relay::connections {

namespace {

using Answer = std::expected<nlohmann::json, boat::BoatError>;

// Link buttons carry an address and no command; install and sign-in carry a command and no
// address. The last value marks the primary button.
Action docs() { return {"docs", "Boat docs", std::nullopt, "https://docs.boat.dev/quickstart", false}; }
Action dashboard() { return {"dashboard", "Open dashboard", std::nullopt, "https://boat.dev/dashboard", false}; }
Action install() { return {"install", "Install", std::string(kBoatInstall), std::nullopt, true}; }
Action sign_in(bool primary) { return {"sign_in", "Sign in", std::string(kBoatSignIn), std::nullopt, primary}; }

std::optional<std::filesystem::path> find_tool(const Settings& settings) {
  std::vector<std::filesystem::path> candidates;
  // Without a home folder the list stays empty and only the search path is tried.
  if (const auto home = base::env::home_directory()) candidates.push_back(*home / ".zazid" / "bin" / "boat");
  return find_executable("boat", candidates, search_path(settings));
}

// The member's text when it is one, "signed in" when it is there as anything else.
std::optional<std::string> account_member(const nlohmann::json& me, const char* pointer) {
  const nlohmann::json::json_pointer at(pointer);
  // Tested first because at() throws on a missing member. A member that is present but null
  // passes, and gives "signed in".
  if (!me.contains(at)) return std::nullopt;
  const auto& value = me.at(at);
  return value.is_string() ? value.get<std::string>() : std::string("signed in");
}

// Login wins over email: with {"user":{"email":"a@b"}} the email is shown, with both the login is,
// and with neither the fixed text.
std::string account(const nlohmann::json& me) {
  if (auto login = account_member(me, "/user/login")) return std::move(*login);
  if (auto email = account_member(me, "/user/email")) return std::move(*email);
  return "signed in";
}

boost::asio::awaitable<Answer> get(const boat::BoatService& boat, std::string path) {
  std::string method = "GET";
  co_return co_await boat.call_api(std::move(method), std::move(path), std::nullopt, std::nullopt);
}

}  // namespace

bool sign_in_refused(std::string_view error) {
  // A failure to reach the service names ports and library texts, where " 401" can be part of a
  // port such as 4010: only the service's own answers can refuse the credential.
  if (error.starts_with(boat::kUnreachablePrefix)) return false;
  return error.find(" 401") != std::string_view::npos || error.find("unauthorized") != std::string_view::npos;
}

boost::asio::awaitable<ConnectionItem> boat_item(const boat::BoatService& boat, const Settings& settings) {
  ConnectionItem item{.id = "boat",
                      .name = "Boat",
                      .summary = "Cloud Linux VMs a chat's agent can work inside, with a desktop you can watch."};
  const auto tool = find_tool(settings);
  if (tool) {
    // A path need not be valid UTF-8, while nlohmann's dump throws on text that is not, so broken
    // bytes are replaced before they reach the card.
    const auto shown = base::text::decode_utf8_lossy(tool->native());
    // Named: g++ 12 destroys a braced list given as an argument inside co_await twice.
    std::vector<std::string> arguments{"-V"};
    auto line = co_await first_output_line(*tool, std::move(arguments), settings.timings.probe);
    // No output line, as from a tool that fails, leaves the path alone; otherwise the line reads
    // like "1.2.3 · /path/boat".
    item.details.push_back({"CLI", line ? fmt::format("{} · {}", version_of(*line), shown) : shown});
  }

  const auto source = boat.credential_source();
  if (!source) {
    // The tool decides what is missing: with it the user only has to sign in, without it the
    // install comes first.
    item.state = tool ? ConnectionState::signed_out : ConnectionState::missing;
    item.status = tool ? "Not signed in" : "Not installed";
    item.actions = {tool ? sign_in(true) : install(), docs()};
    co_return item;
  }
  item.details.push_back({"Signed in with", *source});

  using namespace boost::asio::experimental::awaitable_operators;
  std::string me_path = "/me";
  std::string limits_path = "/limits";
  // Both requests run at once and both are waited for. Failures come back as values, not
  // exceptions, so a failed one does not cancel the other.
  auto [me, limits] = co_await (get(boat, std::move(me_path)) && get(boat, std::move(limits_path)));
  // Refusal is tested before the general failure, since it calls for a new sign-in and not for a
  // look at the service's state.
  if (!me && sign_in_refused(me.error().message)) {
    item.state = ConnectionState::signed_out;
    item.status = "Sign-in expired";
    // Sign-in runs the tool's own command, so it is the primary button only when the tool was
    // found.
    item.actions = {sign_in(tool.has_value()), docs()};
  } else if (!me) {
    item.details.push_back({"Problem", me.error().message});
    item.state = ConnectionState::error;
    item.status = "Boat could not be reached";
    item.actions = {dashboard(), docs()};
  } else {
    // Put in front, so the order is account, tool if found, credential source, then plan if the
    // limits came.
    item.details.insert(item.details.begin(), {"Account", account(*me)});
    if (limits) item.details.push_back({"Plan", plan_line(*limits)});
    item.state = ConnectionState::connected;
    item.status = "Connected";
    item.actions = {dashboard(), docs()};
  }
  co_return item;
}

}  // namespace relay::connections
