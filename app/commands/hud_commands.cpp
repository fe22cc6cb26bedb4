/*
 * Each command first makes sure there is a panel manager, then reads its arguments, hands the work
 * to the manager and writes the result as JSON text. Opening is a task because it also needs the
 * backend; closing and listing finish before they return.
 */
#include "app/commands/hud_commands.hpp"

#include "app/hud/open_hud.hpp"
#include "app/hud/records.hpp"
#include "base/json/write.hpp"
#include "base/text/white_space.hpp"

namespace app::commands {
namespace {

namespace asio = boost::asio;

std::string trimmed(std::string_view text) { return std::string(base::text::trim_white_space(text)); }

constexpr const char* kNoPanels = "HUD panels are not available in this build";

}  // namespace

asio::awaitable<Answer> open_hud(Task call) {
  // Comes before anything else because the handle can be empty and is passed on below.
  if (!call.desktop.hud) co_return std::unexpected(std::string(kNoPanels));
  auto request = *call.arguments.read<hud::HudOpenRequestRecord>("request");
  auto opened = co_await hud::open_hud(call.backend, call.desktop.hud, std::move(request));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return base::json::dump(hud::to_json(*opened));
}

Answer close_hud(AtOnce& call) {
  if (!call.desktop.hud) return std::unexpected(std::string(kNoPanels));
  const auto machine_id = *call.arguments.read<std::string>("machineId");
  const auto session_id = *call.arguments.read<std::string>("sessionId");
  // The panel's key is both trimmed ids joined by a colon: " m1 " and "s7" give "m1:s7".
  auto closed = call.desktop.hud->close(trimmed(machine_id) + ":" + trimmed(session_id));
  if (!closed) return std::unexpected(closed.error().message());
  return "null";
}

Answer hud_windows(AtOnce& call) {
  if (!call.desktop.hud) return std::unexpected(std::string(kNoPanels));
  auto listed = call.desktop.hud->list();
  if (!listed) return std::unexpected(listed.error().message());
  // Made an array from the start, so that no open panels answers [] and not null.
  nlohmann::ordered_json windows = nlohmann::ordered_json::array();
  for (const auto& window : *listed) windows.push_back(hud::to_json(window));
  return base::json::dump(windows);
}

}  // namespace app::commands
