/*
 * Looks for the tools that one panel needs and reports the first one missing. One program is run
 * for the developer folder and, only if it answered, a second one to find simctl; npx is looked up
 * without being run. Missing Xcode goes before missing Node.js, so the card shows one button at a
 * time.
 */
#include <utility>

#include "base/text/utf8.hpp"
#include "relay/connections/cards.hpp"
#include "relay/connections/find_executable.hpp"
#include "relay/connections/output_line.hpp"
#include "relay/connections/settings.hpp"

namespace relay::connections {

boost::asio::awaitable<ConnectionItem> simulator_item(const Settings& settings) {
  ConnectionItem item{.id = "simulator",
                      .name = "iOS Simulator",
                      .summary = "The iOS Simulator panel: Xcode's simulators, streamed with serve-sim (Node.js)."};
  const Action xcode{"xcode", "Get Xcode", std::nullopt, "macappstore://apps.apple.com/app/id497799835", true};
  const Action node{"node", "Get Node.js", std::nullopt, "https://nodejs.org/en/download", true};

  // Named: g++ 12 destroys a braced list given as an argument inside co_await twice.
  std::vector<std::string> folder_arguments{"-p"};
  const auto developer =
      co_await first_output_line(settings.xcode_select, std::move(folder_arguments), settings.timings.probe);
  std::optional<std::string> simctl;
  if (developer) {
    std::vector<std::string> find_arguments{"--find", "simctl"};
    simctl = co_await first_output_line(settings.xcrun, std::move(find_arguments), settings.timings.probe);
  }
  // Looked up even when simctl was not found, so the npx line appears beside an Xcode problem too.
  const auto npx = find_executable("npx", {}, search_path(settings));

  if (developer) item.details.push_back({"Xcode", *developer});
  if (npx) item.details.push_back({"npx", base::text::decode_utf8_lossy(npx->native())});

  // The test is on simctl, not on the developer folder: with only the Command Line Tools selected,
  // the folder is printed but simctl is not found. The card then shows the folder and still says
  // that Xcode is missing.
  if (!simctl) {
    item.state = ConnectionState::missing;
    item.status = "Xcode is not installed";
    item.actions = {xcode};
  } else if (!npx) {
    item.state = ConnectionState::missing;
    item.status = "Node.js is not installed";
    item.actions = {node};
  } else {
    // The state is not set on this path, so the default of ConnectionItem stands.
    item.status = "Ready";
  }
  co_return item;
}

}  // namespace relay::connections
