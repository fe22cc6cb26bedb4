// A viewer's gesture on a chat's page, as DevTools input commands on the page's own session.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "relay/browser/key_info.hpp"
#include "relay/browser/page.hpp"

namespace relay::browser {

namespace {

// A fraction of the viewport in whole CSS pixels, halves away from zero, sent as a floating-point number.
double pixels(double fraction, std::uint32_t extent) {
  // On a width of 1280, 0.5 gives 640, and 1.2 is clamped and gives 1280.
  return std::round(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(extent));
}

// A missing or unknown button counts as the left one, so a press always names one that button_bit
// knows.
std::string button_name(const std::optional<std::string>& button) {
  if (button == "right" || button == "middle") return *button;
  return "left";
}

// The protocol's mask of buttons held down, in which right is 2 and middle is 4.
int button_bit(std::string_view button) {
  if (button == "left") return 1;
  if (button == "right") return 2;
  if (button == "middle") return 4;
  return 0;
}

}  // namespace

void Page::input(const InputEvent& event) {
  touch();
  // A bare move counts as use of the page but asks for no fresh picture.
  if (!std::holds_alternative<InputEvent::Move>(event.action)) nudge();
  // One copy for the whole gesture, so x and y are scaled by the same viewport even if it changes
  // meanwhile.
  const auto size = meta();
  const auto mouse = [&](nlohmann::json params) { cdp->send("Input.dispatchMouseEvent", std::move(params), session_id); };
  const auto at = [&](double x, double y, nlohmann::json params) {
    params["x"] = pixels(x, size.width);
    params["y"] = pixels(y, size.height);
    return params;
  };
  // The last branch takes whatever kind is not named before it, so a new kind of action needs a
  // branch of its own above that one.
  std::visit(
      [&](const auto& action) {
        using Action = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<Action, InputEvent::Move>) {
          // The button remembered from the press turns the move into a drag: with the right one
          // held it sends "right" and 2, with none held "none" and 0.
          const auto held = pressed();
          mouse(at(action.x, action.y,
                   {{"type", "mouseMoved"}, {"button", held.value_or("none")}, {"buttons", held ? button_bit(*held) : 0}}));
        } else if constexpr (std::is_same_v<Action, InputEvent::Down>) {
          const auto button = button_name(action.button);
          // Stored under its normalized name, so that later moves report the same button as the
          // press.
          set_pressed(button);
          mouse(at(action.x, action.y,
                   {{"type", "mousePressed"},
                    {"button", button},
                    {"buttons", button_bit(button)},
                    {"clickCount", action.clicks.value_or(1)}}));
        } else if constexpr (std::is_same_v<Action, InputEvent::Up>) {
          // Only one button is remembered, so any release clears it, whichever button it names.
          set_pressed(std::nullopt);
          mouse(at(action.x, action.y,
                   {{"type", "mouseReleased"},
                    {"button", button_name(action.button)},
                    {"buttons", 0},
                    {"clickCount", action.clicks.value_or(1)}}));
        } else if constexpr (std::is_same_v<Action, InputEvent::Scroll>) {
          mouse(at(action.x, action.y, {{"type", "mouseWheel"}, {"deltaX", action.dx}, {"deltaY", action.dy}}));
        } else if constexpr (std::is_same_v<Action, InputEvent::Key>) {
          const auto info = key_info(action.key, action.mods);
          // A key without an entry sends nothing, though the touch and the nudge have already
          // happened.
          if (!info) return;
          // A keyDown with text types a character; a rawKeyDown is for keys that type none, such
          // as arrows.
          nlohmann::json down = {{"type", info->text ? "keyDown" : "rawKeyDown"},
                                 {"key", info->key},
                                 {"code", info->code},
                                 {"windowsVirtualKeyCode", info->virtual_key},
                                 {"nativeVirtualKeyCode", info->virtual_key},
                                 {"modifiers", action.mods}};
          // Copied before the text and the editing command are added, so the release carries
          // neither and nothing is typed twice.
          nlohmann::json up = down;
          up["type"] = "keyUp";
          if (info->text) {
            down["text"] = *info->text;
            down["unmodifiedText"] = *info->text;
          }
          if (info->command) down["commands"] = nlohmann::json::array({*info->command});
          // Press and release go out together, in this order, so no key stays down in the page
          // between two events.
          cdp->send("Input.dispatchKeyEvent", std::move(down), session_id);
          cdp->send("Input.dispatchKeyEvent", std::move(up), session_id);
        } else {
          // Inserts the text as a whole, without key events for its characters.
          cdp->send("Input.insertText", {{"text", action.text}}, session_id);
        }
      },
      event.action);
}

}  // namespace relay::browser
