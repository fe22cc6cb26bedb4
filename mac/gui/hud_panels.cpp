/*
 * Opens one window per panel key and keeps the open ones in a registry that belongs to the main
 * thread. GtkHudPanels is the entry for callers and moves their work there through run_on_main;
 * Shared holds the state and stays alive while queued work still refers to it. Toolkit callbacks
 * carry a PanelLink and look the panel up by key each time, so a callback that comes after the
 * panel has left the registry does nothing. The destroy signal of a window leads to
 * Shared::closed, which ends the panel's timers, writes its last frame and tells the observer.
 */
#include "mac/gui/hud_panels.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/sync/locked.hpp"
#include "base/text/white_space.hpp"
#include "mac/gui/main_context.hpp"
#include "mac/gui/native.hpp"
#include "mac/hud/frames.hpp"
#include "mac/main_thread/run_on_main.hpp"

namespace mac::gui {
namespace {

constexpr guint kPageTimeoutSeconds = 30;
// Moves and resizes come in bursts while the user drags: the frame is written once the burst is over.
constexpr guint kFrameSaveDelayMs = 250;

std::shared_ptr<spdlog::logger> logger() { return base::log::get("desktop"); }

struct Shared;

// One open panel, known by its key; made and used on the main thread only.
struct Panel {
  hud::HudWindow description;
  std::string autosave_name;
  std::shared_ptr<Window> window;
  // Zero in this and the two timer ids below means that nothing is connected or pending. A timer's
  // callback sets its id back to zero, so that a later close does not remove a source that has
  // already gone.
  gulong message_handler = 0;
  guint page_timeout = 0;
  guint frame_save = 0;
  // The latest frame reported by the window and not yet handed to the store; empty when there is
  // nothing to write.
  std::optional<hud::Frame> unsaved_frame;
};

// What the toolkit's callbacks of a panel hold: the panels weakly, and the panel's key.
struct PanelLink {
  // Weak because Shared owns the panels and so their windows, whose callbacks own these links: a
  // strong pointer would close a circle and keep everything alive.
  std::weak_ptr<Shared> shared;
  std::string key;
};

// The state behind GtkHudPanels. It must be held by a shared_ptr, since link_for takes weak
// pointers from it.
struct Shared : std::enable_shared_from_this<Shared> {
  Shared(ApplicationRef application, std::filesystem::path frames_file)
      : application(std::move(application)), frames(std::move(frames_file)) {}

  ApplicationRef application;
  hud::FrameStore frames;
  // Locked because the handler is set and called from callers' threads as well as from the main
  // thread.
  base::sync::Locked<std::optional<hud::ChangeHandler>> observer{"hud observer"};
  // Main thread only.
  std::map<std::string, std::shared_ptr<Panel>, std::less<>> registry;
  // Counts up for each window asked for and is not turned back when a panel closes, so labels run
  // "hud-1", "hud-2" and a reopened panel gets a new one.
  std::uint64_t next_label = 1;

  // Runs the handler on the calling thread, with the observer's lock held for the length of the
  // call. An empty key or an unset handler means no call.
  void notify(const std::string& key, bool open) {
    if (key.empty()) return;
    const auto handler = observer.lock();
    if (*handler) (**handler)(key, open);
  }

  std::shared_ptr<Panel> find(std::string_view key) const {
    const auto found = registry.find(key);
    return found == registry.end() ? nullptr : found->second;
  }

  std::expected<hud::HudWindow, MacError> open_on_main(const hud::HudOpenRequest& request, const std::string& key);
  void closed(const std::string& key);
};

// The caller must pass the result on together with one of the two functions below, which frees it
// when the signal is disconnected or the timer's source is destroyed. There are two because GLib
// gives a closure's notifier a second argument and a source's only one.
PanelLink* link_for(Shared& shared, const std::string& key) { return new PanelLink{shared.weak_from_this(), key}; }
void drop_link(gpointer data, GClosure*) { delete static_cast<PanelLink*>(data); }
void drop_link_data(gpointer data) { delete static_cast<PanelLink*>(data); }

// The panel a callback is about, while both the panels and the panel are still there.
std::pair<std::shared_ptr<Shared>, std::shared_ptr<Panel>> resolve(gpointer data) {
  // The returned pointers keep both objects alive for the length of the callback, even if the
  // panel is closed meanwhile. A panel is returned only together with its Shared, so callers need
  // to test the panel alone.
  const auto& link = *static_cast<PanelLink*>(data);
  auto shared = link.shared.lock();
  if (!shared) return {};
  auto panel = shared->find(link.key);
  return {std::move(shared), std::move(panel)};
}

// Null when the callback was not run, which open_on_main reports as a main loop that is not
// running. The bare pointer is for immediate use on the main thread and must not be stored.
Application* application_now(const ApplicationRef& application) {
  Application* found = nullptr;
  application.on_main_thread([&found](Application& running) { found = &running; });  // at once: main thread
  return found;
}

// Writes the pending frame without waiting for the timer. Removing the timer first keeps it from
// firing for a frame that is already written; its link is freed along with it.
void save_frame_now(Shared& shared, Panel& panel) {
  if (panel.frame_save != 0) g_source_remove(std::exchange(panel.frame_save, 0));
  if (!panel.unsaved_frame) return;
  if (auto saved = shared.frames.save(panel.autosave_name, *panel.unsaved_frame); !saved) {
    logger()->warn("could not save the HUD panel's frame: {}", saved.error().message());
  }
  // Cleared after a failed write too: the frame is not tried again, and the next move or resize
  // supplies a new one.
  panel.unsaved_frame.reset();
}

gboolean on_frame_save_due(gpointer data) {
  auto [shared, panel] = resolve(data);
  if (panel) {
    // This source is the one now running and ends with the return value below, so its id is
    // cleared before save_frame_now could remove it.
    panel->frame_save = 0;
    save_frame_now(*shared, *panel);
  }
  return G_SOURCE_REMOVE;
}

// Only notes the frame and leaves the writing to the timer. FALSE lets GTK go on with its own
// handling of the event, which it needs to lay the window out.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto [shared, panel] = resolve(data);
  if (!panel) return FALSE;
  hud::Frame frame;
  gtk_window_get_position(GTK_WINDOW(widget), &frame.x, &frame.y);
  gtk_window_get_size(GTK_WINDOW(widget), &frame.width, &frame.height);
  panel->unsaved_frame = frame;
  // A timer already running is not restarted, and it writes whatever frame is newest when it
  // fires. Events at 0, 100 and 200 ms thus give one write at about 250 ms, with the frame from
  // 200 ms.
  if (panel->frame_save == 0) {
    panel->frame_save = g_timeout_add_full(G_PRIORITY_DEFAULT, kFrameSaveDelayMs, on_frame_save_due,
                                           link_for(*shared, panel->description.key), drop_link_data);
  }
  return FALSE;
}

// Fires once, 30 seconds after the page was requested. It stops a load that is still going on but
// leaves the window open; a page that has finished loading is not touched.
gboolean on_page_timeout(gpointer data) {
  auto [shared, panel] = resolve(data);
  if (panel) {
    panel->page_timeout = 0;
    if (WebKitWebView* view = native_web_view(*panel->window); view != nullptr && webkit_web_view_is_loading(view)) {
      webkit_web_view_stop_loading(view);
    }
  }
  return G_SOURCE_REMOVE;
}

// A window drag only when the event being handled is a primary-button press.
void drag_window_with_current_event(GtkWindow* window) {
  // GTK returns a copy of the event, which has to be freed below, or null when no event is being
  // handled.
  GdkEvent* event = gtk_get_current_event();
  if (event == nullptr) return;
  guint button = 0;
  gdouble x = 0;
  gdouble y = 0;
  // The button and the root coordinates are filled in only when their calls succeed, so the order
  // of these tests matters: the drag starts with values that were really read.
  if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS && gdk_event_get_button(event, &button) && button == 1 &&
      gdk_event_get_root_coords(event, &x, &y)) {
    gtk_window_begin_move_drag(window, static_cast<gint>(button), static_cast<gint>(x), static_cast<gint>(y),
                               gdk_event_get_time(event));
  }
  gdk_event_free(event);
}

// The page's {type: "drag"} and {type: "close"}; anything else is ignored.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto [shared, panel] = resolve(data);
  if (!panel) return;
  JSCValue* body = webkit_javascript_result_get_js_value(result);
  // JavaScript arrays count as objects too, so they are turned away separately.
  if (body == nullptr || !jsc_value_is_object(body) || jsc_value_is_array(body)) return;
  // The property comes with a reference of its own, dropped below, while `body` still belongs to
  // `result`. A missing or non-string type leaves `kind` empty, which matches neither action.
  JSCValue* type = jsc_value_object_get_property(body, "type");
  std::string kind;
  if (type != nullptr && jsc_value_is_string(type)) {
    char* text = jsc_value_to_string(type);
    kind = text != nullptr ? text : "";
    g_free(text);
  }
  if (type != nullptr) g_object_unref(type);
  GtkWindow* window = native_window(*panel->window);
  if (window == nullptr) return;
  if (kind == "drag") {
    drag_window_with_current_event(window);
  } else if (kind == "close") {
    // After this message: closing takes the handler away from the content manager that is calling it.
    post_to_main_thread([link = PanelLink{shared, panel->description.key}] {
      if (const auto held = link.shared.lock()) {
        // Looked up afresh when the queued work runs, because the panel may have closed in
        // between; then there is nothing left to do.
        if (const auto closing = held->find(link.key)) closing->window->close();
      }
    });
  }
}

void on_panel_destroyed(GtkWidget*, gpointer data) {
  const auto& link = *static_cast<PanelLink*>(data);
  // Does not go through resolve: closed must run even when the panel is no longer in the registry,
  // so that the observer still hears of the closing.
  if (auto shared = link.shared.lock()) shared->closed(link.key);
}

// Must run before the window is first shown, as open_on_main does by presenting it last.
void make_panel_window(GtkWindow* window) {
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  // Transparent where the page is: a visual with alpha, which the window must have before it is realised.
  GtkWidget* widget = GTK_WIDGET(window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)); visual != nullptr) {
    gtk_widget_set_visual(widget, visual);
  }
  // Tells GTK that the application paints the background, so the theme does not fill in behind the
  // transparent page.
  gtk_widget_set_app_paintable(widget, TRUE);
}

hud::Frame work_area(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // A display need not have a primary monitor; the first one then stands in. Without any monitor
  // the result is a default Frame.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

// Reloads from the server, whatever a cache holds.
void load_page(WebKitWebView* view, const std::string& url) {
  WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
  // WebKit gives no headers for a request that is not HTTP; such a page is loaded without them.
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request); headers != nullptr) {
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    soup_message_headers_replace(headers, "Pragma", "no-cache");
  }
  webkit_web_view_load_request(view, request);
  // The view holds its own reference while it loads, so this one can go.
  g_object_unref(request);
}

std::expected<hud::HudWindow, MacError> Shared::open_on_main(const hud::HudOpenRequest& request,
                                                             const std::string& key) {
  // A second request for an open panel brings its window to the front and returns the description
  // it was opened with: a new title or address in the request is not applied, and the address is
  // not even checked.
  if (const auto open = find(key)) {
    if (GtkWindow* window = native_window(*open->window)) gtk_window_present(window);
    return open->description;
  }
  if (!g_uri_is_valid(request.url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return std::unexpected(MacError::Failed{"machine address is invalid"});
  }
  Application* running = application_now(application);
  if (running == nullptr) return std::unexpected(MacError::MainRunLoopNotRunning{"opening a HUD panel"});

  auto made = running->create_window({.label = std::string(kHudWindowLabelPrefix) + std::to_string(next_label++),
                                      .title = hud::window_title(request.title),
                                      .url = {},
                                      .width = hud::kPanelWidth,
                                      .height = hud::kPanelHeight,
                                      .min_width = hud::kPanelMinWidth,
                                      .min_height = hud::kPanelMinHeight,
                                      .background = {0, 0, 0, 0},
                                      .visible = false});
  // Nothing has been registered or connected up to here, so a failure leaves no trace except the
  // used label number.
  if (!made) return std::unexpected(MacError::Failed{made.error()});
  auto panel = std::make_shared<Panel>();
  panel->description = {.key = key, .session_id = request.session_id, .machine_id = request.machine_id,
                        .title = request.title};
  panel->autosave_name = hud::autosave_name(key);
  panel->window = std::move(*made);
  GtkWindow* window = native_window(*panel->window);
  WebKitWebView* view = native_web_view(*panel->window);
  make_panel_window(window);

  Window::Native& native = panel->window->native();
  const std::string handler(kHudMessageHandler);
  // Registered and connected before load_page, so the page finds the handler from its first script
  // on.
  webkit_user_content_manager_register_script_message_handler(native.manager, handler.c_str());
  panel->message_handler = g_signal_connect_data(native.manager, ("script-message-received::" + handler).c_str(),
                                                 G_CALLBACK(on_script_message), link_for(*this, key), drop_link,
                                                 GConnectFlags(0));

  const auto saved = frames.saved(panel->autosave_name);
  // A saved frame wins. Otherwise the position follows from the number of panels already open, 0
  // for the first, since this one joins the registry only at the end.
  const hud::Frame frame = saved ? *saved : hud::cascade_frame(work_area(window), registry.size());
  gtk_window_move(window, frame.x, frame.y);
  gtk_window_resize(window, frame.width, frame.height);
  g_signal_connect_data(window, "configure-event", G_CALLBACK(on_configure), link_for(*this, key), drop_link,
                        GConnectFlags(0));
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_panel_destroyed), link_for(*this, key), drop_link,
                        GConnectFlags(0));

  load_page(view, request.url);
  panel->page_timeout = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kPageTimeoutSeconds, on_page_timeout,
                                                   link_for(*this, key), drop_link_data);
  gtk_window_present(window);

  // From here on callbacks can find the panel; any that came earlier were ignored. All of this
  // runs in one turn of the main loop, so later events and timers see it registered.
  registry[key] = panel;
  return panel->description;
}

// However the panel closed: its handler goes, its frame is written, and the observer hears of it.
void Shared::closed(const std::string& key) {
  // The local pointer keeps the panel alive after it is erased. The frame is saved before that,
  // because a pending timer would no longer find the panel.
  if (auto panel = find(key)) {
    Window::Native& native = panel->window->native();
    if (panel->message_handler != 0) g_signal_handler_disconnect(native.manager, std::exchange(panel->message_handler, 0));
    webkit_user_content_manager_unregister_script_message_handler(native.manager, std::string(kHudMessageHandler).c_str());
    if (panel->page_timeout != 0) g_source_remove(std::exchange(panel->page_timeout, 0));
    save_frame_now(*this, *panel);
    registry.erase(key);
  }
  // Outside the block above, so a closing is reported even for a panel that had already left the
  // registry.
  notify(key, false);
}

class GtkHudPanels : public hud::HudPanels {
 public:
  GtkHudPanels(ApplicationRef application, std::filesystem::path frames_file, Timings timings)
      : shared_(std::make_shared<Shared>(std::move(application), std::move(frames_file))), timings_(timings) {}

  // Replaces the handler for later changes; panels that are already open are not reported to it.
  // An empty optional turns reporting off.
  void set_change_handler(std::optional<hud::ChangeHandler> handler) override {
    *shared_->observer.lock() = std::move(handler);
  }

  std::expected<std::vector<hud::HudWindow>, MacError> list() override {
    return main_thread::run_on_main(
        "listing HUD panels",
        [shared = shared_] {
          std::vector<hud::HudWindow> open;
          for (const auto& [key, panel] : shared->registry) open.push_back(panel->description);
          return open;  // the registry is ordered by key, byte by byte
        },
        timings_);
  }

  std::expected<hud::HudWindow, MacError> open(const hud::HudOpenRequest& request) override {
    auto valid = hud::validate_open_request(request);
    if (!valid) return std::unexpected(std::move(valid.error()));
    // Taken before the lambda below moves the request out of `valid`.
    const std::string key = hud::panel_key(valid->machine_id, valid->session_id);
    // Exactly one side sends "opened": this caller when it has the panel, or the main thread when the
    // caller has stopped waiting for it, so the page learns of a panel that opened late too.
    auto handover = std::make_shared<Handover>();
    // If the wait ends at its limit and the panel opens later, left_ is already set and the main
    // thread notifies. If the panel opens just before caller_leaves, arrived_ is set and this
    // thread does. If opening itself fails, arrived_ stays false and nobody does.
    auto opened = main_thread::run_on_main(
        "opening a HUD panel",
        [shared = shared_, request = std::move(*valid), key, handover]() -> std::expected<hud::HudWindow, MacError> {
          auto window = shared->open_on_main(request, key);
          if (window && handover->arrived_after_the_caller_left()) shared->notify(key, true);
          return window;
        },
        timings_);
    if (!opened) {
      if (handover->caller_leaves()) shared_->notify(key, true);
      return opened;
    }
    shared_->notify(opened->key, true);
    return opened;
  }

  std::expected<void, MacError> close(std::string_view key) override {
    // Trimmed for this test only: a key of blanks is refused, but any other key is looked up
    // exactly as given, outer blanks included.
    if (base::text::trim_white_space(key).empty()) return std::unexpected(MacError::Failed{"HUD window key is required"});
    return main_thread::run_on_main(
        "closing a HUD panel",
        [shared = shared_, key = std::string(key)]() -> std::expected<void, MacError> {
          const auto panel = shared->find(key);
          if (!panel) return std::unexpected(MacError::Unavailable{"HUD window is not open"});
          // `panel` holds the object while its window closes, since closing may erase it from the
          // registry.
          panel->window->close();
          return {};
        },
        timings_);
  }

  std::expected<void, MacError> close_all() override {
    return main_thread::run_on_main(
        "closing every HUD panel",
        [shared = shared_] {
          // Copied first because a closing window can erase its own entry, which would invalidate
          // an iterator over the registry.
          std::vector<std::shared_ptr<Panel>> open;
          for (const auto& [key, panel] : shared->registry) open.push_back(panel);
          for (const auto& panel : open) panel->window->close();
          shared->registry.clear();
        },
        timings_);
  }

 private:
  // Who of the caller and the main thread is last: the main thread's work may finish after the
  // caller's wait has ended.
  class Handover {
   public:
    // On the main thread, once the panel is open: whether the caller has already left.
    bool arrived_after_the_caller_left() {
      // Each side sets its own flag and reads the other's under one lock, so the second to arrive
      // sees the first, and only the second gets true.
      std::lock_guard hold(lock_);
      arrived_ = true;
      return left_;
    }
    // On the caller's thread, when its wait failed: whether the panel opened in the meantime all the same.
    bool caller_leaves() {
      std::lock_guard hold(lock_);
      left_ = true;
      return arrived_;
    }

   private:
    std::mutex lock_;
    bool arrived_ = false;
    bool left_ = false;
  };

  std::shared_ptr<Shared> shared_;
  Timings timings_;
};

}  // namespace

std::shared_ptr<hud::HudPanels> hud_panels(ApplicationRef application, std::filesystem::path frames_file,
                                           Timings timings) {
  return std::make_shared<GtkHudPanels>(std::move(application), std::move(frames_file), timings);
}

}  // namespace mac::gui
