#pragma once
// What the desktop back end asks of the desktop application: events to its web views and listeners, and
// its windows by label. Every request is handed to the main thread's event loop without waiting for it,
// and callers ignore their failures, so none is reported.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace app::shell {

// The label of the window that loads the web front end.
inline constexpr std::string_view kMainWindow = "main";
// The labels of the HUD panels begin with it.
inline constexpr std::string_view kHudLabelPrefix = "hud-";

class Window {
 public:
  virtual ~Window() = default;
  // Runs `script` in the window's page.
  virtual void eval(std::string script) = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // To every web view of the application and to the application's own listeners.
  virtual void emit(std::string_view event, nlohmann::json payload) = 0;
  // Nothing when no window has the label.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
};

using SharedAppHandle = std::shared_ptr<AppHandle>;

}  // namespace app::shell
