#pragma once
// The web-view application shell: windows with web views, known by label; the application's URI schemes;
// the command bridge through which pages call the program (mac/gui/bridge_script.hpp has the page's side);
// the menu bar; managed state; native dialogs and the opener; run events; restart.
//
// Configure it, then call run() on the thread that is to be the main thread. run() opens the display,
// creates the configured windows, runs the set-up step once the loop has started, and runs the loop until
// exit() or restart(); the run-event handler gets `exit_requested` when an exit is asked for and `exit`
// once the loop has ended, while the windows still exist. Main-thread members say so; the others may be
// called from any thread. The application is made and dropped on the main thread; work queued for it
// after it is gone is dropped.
//
// The layer's parts, each in its header: window.hpp (a window by label: page, colours, navigation
// filter), scheme.hpp, command_call.hpp (a page's call and its reply), grant.hpp (which pages may call),
// bridge_script.hpp (the page's side), menu.hpp, dialogs.hpp, opener.hpp, managed_state.hpp,
// main_context.hpp (the main thread), relaunch.hpp (restart), native.hpp (the GTK objects of a window).
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mac/gui/command_call.hpp"
#include "mac/gui/dialogs.hpp"
#include "mac/gui/grant.hpp"
#include "mac/gui/managed_state.hpp"
#include "mac/gui/menu.hpp"
#include "mac/gui/opener.hpp"
#include "mac/gui/scheme.hpp"
#include "mac/gui/window.hpp"

namespace mac::gui {

struct AppInfo {
  std::string name;        // shown in the menu and the About dialog
  std::string version;
  std::string identifier;  // reverse-DNS; the windows' WM_CLASS
};

enum class RunEvent { exit_requested, exit };

class Application;

// A handle on the application that any thread may hold and use, also after the application is gone:
// its work is then dropped.
class ApplicationRef {
 public:
  struct Shared;
  explicit ApplicationRef(std::weak_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Queues work for the main thread (at once when called there).
  void on_main_thread(std::function<void(Application&)> work) const;
  // Whether a window with the label is open now.
  bool has_window(std::string_view label) const;

 private:
  std::weak_ptr<Shared> shared_;
};

// Why run() could not start the application: the toolkit or display (`build`), or a window (`setup`).
struct RunFailure {
  enum class Stage { build, setup };
  Stage stage;
  std::string description;
};

class Application {
 public:
  explicit Application(AppInfo info);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Before run().
  void register_scheme(std::string scheme, SchemeHandler handler, SchemeOptions options = {});
  void set_grant(Grant grant);
  // The one handler of the pages' calls to the program; it runs on the main thread.
  void set_command_handler(CommandHandler handler);
  void set_menu(MenuBar bar, std::function<void(Application&, std::string_view item_id)> chosen);
  void set_run_event_handler(std::function<void(Application&, RunEvent)> handler);
  void add_window(WindowOptions options);
  void set_setup(std::function<void(Application&)> setup);
  void set_dialogs(std::shared_ptr<Dialogs> dialogs);
  void set_opener(std::shared_ptr<Opener> opener);

  // On the thread that becomes the main thread; returns the exit status.
  std::expected<int, RunFailure> run();
  void exit(int status);
  // Exits; the caller of run() then starts the program again (see relaunch.hpp).
  void restart();
  bool restart_requested() const;

  // Queues work for the main thread (at once when called there).
  void on_main_thread(std::function<void(Application&)> work);
  ApplicationRef reference() const;
  // To the page of every window whose page the grant admits, as a DOM CustomEvent on `window` whose
  // type is the event's name and whose `detail` is the payload.
  void emit(std::string_view event, nlohmann::json payload);

  // Main thread.
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  std::expected<std::shared_ptr<Window>, std::string> create_window(WindowOptions options);

  const AppInfo& info() const;
  const Grant& grant() const;
  ManagedState& state();
  Dialogs& dialogs();
  Opener& opener();

  // For the shell's own parts: a page's call, admitted or not, and the menu's chosen item.
  void deliver_call(CommandCall call, std::string_view page_url);
  void menu_chosen(std::string_view item_id);
  void window_closed(const std::string& label);
  const MenuBar* menu_bar() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mac::gui
