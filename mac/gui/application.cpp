/*
 * Runs the GTK main loop around a set of labelled windows and routes page calls, events, menu
 * choices and exit requests to the configured handlers. Configuration is stored first; run() then
 * sets up the toolkit and schemes, opens the windows and turns the loop. Work from other threads
 * reaches the application through a weakly held shared block, which also keeps a locked copy of
 * the window labels. The window map itself has no lock and belongs to the main thread.
 */
#include "mac/gui/application.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "base/json/write.hpp"
#include "mac/gui/main_context.hpp"
#include "mac/gui/main_queue.hpp"
#include "mac/gui/native.hpp"
#include "mac/gui/scheme_registry.hpp"
#include "mac/gui/shell_operations.hpp"

namespace mac::gui {
namespace {

struct Scheme {
  std::string name;
  SchemeHandler handler;
  SchemeOptions options;
};

// GTK is set up once per process; the program's name and class go on every window (WM_CLASS).
bool toolkit_ready(const AppInfo& info) {
  static std::once_flag once;
  static bool ready = false;
  // A later call gets the first outcome, even when it passes other names. gtk_init_check reports a
  // display that cannot be opened, where gtk_init would end the process.
  std::call_once(once, [&] {
    g_set_prgname(info.identifier.c_str());
    g_set_application_name(info.name.c_str());
    ready = gtk_init_check(nullptr, nullptr) != FALSE;
    if (ready) gdk_set_program_class(info.identifier.c_str());
  });
  return ready;
}

// The page's events reach its own script world as DOM events.
std::string event_script(std::string_view event, const nlohmann::json& payload) {
  // JSON text serves as the script's literals: event "a" with payload {"open":true} dispatches a
  // CustomEvent of type "a" whose detail is {open: true}.
  return "window.dispatchEvent(new CustomEvent(" + base::json::quote(event) + ", {detail: " + base::json::dump(payload) +
         "}));";
}

}  // namespace

struct Application::Impl {
  AppInfo info;
  Grant grant;
  CommandHandler command_handler;
  std::optional<MenuBar> menu;
  std::function<void(Application&, std::string_view)> menu_handler;
  std::function<void(Application&, RunEvent)> run_event_handler;
  std::function<void(Application&)> setup;
  std::vector<WindowOptions> initial_windows;
  // Kept after run() has installed the handlers, because the destructor clears them by name.
  std::vector<Scheme> schemes;
  // Main thread only; a closed window stays here until the work posted by window_closed removes
  // it.
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  ManagedState state;
  std::shared_ptr<Dialogs> dialogs = native_dialogs();
  std::shared_ptr<Opener> opener = system_opener();
  GMainLoop* loop = nullptr;
  bool exiting = false;
  int status = 0;
  // Atomic because restart() may be called from any thread.
  std::atomic<bool> restart{false};
  // Work queued for the main thread holds this weakly, and is dropped once the application is gone.
  std::shared_ptr<ApplicationRef::Shared> self;
};

// Holding this block does not keep the application alive. `application` may be followed only on
// the main thread, where the application is also destroyed; `labels` may be read on any thread
// under `lock`.
struct ApplicationRef::Shared {
  Application* application;
  mutable std::mutex lock;
  std::set<std::string, std::less<>> labels;  // of the open windows
};

void ApplicationRef::on_main_thread(std::function<void(Application&)> work) const {
  // The weak pointer is locked when the work runs, not when it is queued, so pending work does not
  // prolong the block's life.
  run_on_main_thread([shared = shared_, work = std::move(work)] {
    if (const auto held = shared.lock()) work(*held->application);
  });
}

// The answer can be out of date as soon as the lock is released; code that goes on to use the
// window must look it up on the main thread.
bool ApplicationRef::has_window(std::string_view label) const {
  const auto held = shared_.lock();
  if (!held) return false;
  std::lock_guard hold(held->lock);
  return held->labels.contains(label);
}

Application::Application(AppInfo info) : impl_(std::make_unique<Impl>()) {
  impl_->info = std::move(info);
  impl_->self = std::make_shared<ApplicationRef::Shared>();
  impl_->self->application = this;
}

Application::~Application() {
  for (const auto& scheme : impl_->schemes) clear_scheme_handler(scheme.name);
  if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
}

void Application::register_scheme(std::string scheme, SchemeHandler handler, SchemeOptions options) {
  impl_->schemes.push_back({std::move(scheme), std::move(handler), options});
}
void Application::set_grant(Grant grant) { impl_->grant = std::move(grant); }
void Application::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void Application::set_menu(MenuBar bar, std::function<void(Application&, std::string_view)> chosen) {
  impl_->menu = std::move(bar);
  impl_->menu_handler = std::move(chosen);
}
void Application::set_run_event_handler(std::function<void(Application&, RunEvent)> handler) {
  impl_->run_event_handler = std::move(handler);
}
void Application::add_window(WindowOptions options) { impl_->initial_windows.push_back(std::move(options)); }
void Application::set_setup(std::function<void(Application&)> setup) { impl_->setup = std::move(setup); }
void Application::set_dialogs(std::shared_ptr<Dialogs> dialogs) { impl_->dialogs = std::move(dialogs); }
void Application::set_opener(std::shared_ptr<Opener> opener) { impl_->opener = std::move(opener); }

std::expected<int, RunFailure> Application::run() {
  become_main_thread();
  if (!toolkit_ready(impl_->info)) {
    return std::unexpected(RunFailure{RunFailure::Stage::build, "the display cannot be opened (is DISPLAY set?)"});
  }
  // Installed before any window exists, so that the first page can already load from these
  // schemes.
  for (const auto& scheme : impl_->schemes) set_scheme_handler(scheme.name, scheme.handler, scheme.options);
  impl_->exiting = false;
  impl_->status = 0;
  // The loop is made once and reused by a later run(); the destructor releases it.
  if (impl_->loop == nullptr) impl_->loop = g_main_loop_new(nullptr, FALSE);
  main_thread::set_main_queue(glib_main_queue());

  for (auto& options : impl_->initial_windows) {
    if (auto made = create_window(options); !made) {
      return std::unexpected(RunFailure{RunFailure::Stage::setup, made.error()});
    }
  }
  if (impl_->setup) {
    // Posted so that set-up runs inside the loop: a quit made before g_main_loop_run would be
    // lost, and set-up could then not call exit().
    post_to_main_thread([self = std::weak_ptr(impl_->self)] {
      if (const auto shared = self.lock()) shared->application->impl_->setup(*shared->application);
    });
  }
  g_main_loop_run(impl_->loop);

  if (impl_->run_event_handler) impl_->run_event_handler(*this, RunEvent::exit);
  // Moved into a local map first, so that nothing that runs during a close can change the map
  // being walked; window() finds none of these windows from here on.
  auto windows = std::move(impl_->windows);
  for (auto& [label, window] : windows) window->close();
  windows.clear();
  main_thread::set_main_queue(nullptr);
  return impl_->status;
}

void Application::exit(int status) {
  on_main_thread([status](Application& application) {
    Impl& impl = *application.impl_;
    // The first request decides the status: exit(3) followed by exit(0) makes run() return 3.
    if (impl.exiting) return;
    // Set before the handler runs, so an exit() from inside the handler is ignored. The handler is
    // told of the exit but cannot stop it, as the loop is quit right after.
    impl.exiting = true;
    impl.status = status;
    if (impl.run_event_handler) impl.run_event_handler(application, RunEvent::exit_requested);
    if (impl.loop != nullptr) g_main_loop_quit(impl.loop);
  });
}

void Application::restart() {
  // Set before the exit is asked for, so that the flag is in place when run() returns. If an exit
  // is already under way, its status stays and the restart still counts.
  impl_->restart = true;
  exit(0);
}

bool Application::restart_requested() const { return impl_->restart; }

void Application::on_main_thread(std::function<void(Application&)> work) { reference().on_main_thread(std::move(work)); }

ApplicationRef Application::reference() const { return ApplicationRef(impl_->self); }

void Application::emit(std::string_view event, nlohmann::json payload) {
  // The script is built on the calling thread, but the grant is checked at delivery, against the
  // address each window has by then.
  on_main_thread([script = event_script(event, payload)](Application& application) {
    // windows() returns a separate list of shared pointers, so a change to the map during the loop
    // does not disturb it.
    for (const auto& window : application.windows()) {
      if (application.grant().admits(window->label(), window->url())) (void)window->eval(script);
    }
  });
}

std::shared_ptr<Window> Application::window(std::string_view label) const {
  const auto found = impl_->windows.find(label);
  return found == impl_->windows.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
  std::vector<std::shared_ptr<Window>> open;
  for (const auto& [label, window] : impl_->windows) open.push_back(window);
  return open;
}

std::expected<std::shared_ptr<Window>, std::string> Application::create_window(WindowOptions options) {
  if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
  // A window that has just closed still occupies its label until its posted removal has run, so
  // reopening it at once can be refused although has_window() already says false.
  if (window(options.label)) return std::unexpected("a window labelled " + options.label + " is already open");
  // Copied because `options` is moved into the window on the next line.
  const std::string label = options.label;
  auto made = std::make_shared<Window>(*this, std::move(options));
  // Entered only after construction, so window(label) finds nothing while the constructor runs.
  impl_->windows.emplace(label, made);
  std::lock_guard hold(impl_->self->lock);
  impl_->self->labels.insert(label);
  return made;
}

const AppInfo& Application::info() const { return impl_->info; }
const Grant& Application::grant() const { return impl_->grant; }
ManagedState& Application::state() { return impl_->state; }
Dialogs& Application::dialogs() { return *impl_->dialogs; }
Opener& Application::opener() { return *impl_->opener; }
const MenuBar* Application::menu_bar() const { return impl_->menu ? &*impl_->menu : nullptr; }

// The grant is checked before the name is looked at, so a page without it cannot learn which
// commands exist. Shell operations come next, and a program command of the same name is never
// reached.
void Application::deliver_call(CommandCall call, std::string_view page_url) {
  if (!impl_->grant.admits(call.window, page_url)) {
    call.reply.reject(kNotAllowed);
    return;
  }
  if (is_shell_operation(call.name)) {
    answer_shell_operation(call, impl_->info, *impl_->opener);
    return;
  }
  // A handler that returns false must leave the reply unanswered, because the call is then
  // rejected here: an unknown "x" gives "Command x not found".
  if (impl_->command_handler && impl_->command_handler(call)) return;
  call.reply.reject("Command " + call.name + " not found");
}

void Application::menu_chosen(std::string_view item_id) {
  if (impl_->menu_handler) impl_->menu_handler(*this, item_id);
}

void Application::window_closed(const std::string& label) {
  // Later: the window's own signal handlers are still on the stack.
  {
    // The label goes at once, so other threads stop seeing the window before its object is
    // released.
    std::lock_guard hold(impl_->self->lock);
    impl_->self->labels.erase(label);
  }
  post_to_main_thread([self = std::weak_ptr(impl_->self), label] {
    const auto shared = self.lock();
    if (!shared) return;
    auto& windows = shared->application->impl_->windows;
    const auto found = windows.find(label);
    // The is_open() check spares a new window that took the label after an earlier notice had
    // already removed the closed one.
    if (found != windows.end() && !found->second->is_open()) windows.erase(found);
  });
}

}  // namespace mac::gui
