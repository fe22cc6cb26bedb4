/*
 * Builds a GTK window with an optional menu bar above a WebKit view, and carries out the
 * operations on it. The heap-allocated Native is shared by the methods and the signal callbacks,
 * which receive its address as their data. Destroying the GTK window runs on_destroy, which clears
 * the window pointer; from then on is_open() is false and the operations return kClosed. The view,
 * its content manager and the CSS provider outlive the GTK window and are released by the
 * destructor.
 */
#include "mac/gui/window.hpp"

#include <cstdio>

#include "mac/gui/application.hpp"
#include "mac/gui/bridge.hpp"
#include "mac/gui/main_context.hpp"
#include "mac/gui/menu_gtk.hpp"
#include "mac/gui/native.hpp"

namespace mac::gui {
namespace {

constexpr const char* kClosed = "the window is closed";

// GDK wants channels from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
GdkRGBA gdk_colour(Rgba colour) {
  return {colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
}

// CSS takes the colours as 0 to 255 but the opacity as 0 to 1: red 255, green 128, blue 0 at alpha
// 51 gives rgba(255,128,0,0.2000). The longest result has 54 characters, well within the buffer.
std::string css_for(Rgba colour) {
  char text[96];
  std::snprintf(text, sizeof text, "window { background-color: rgba(%u,%u,%u,%.4f); }", colour.red, colour.green,
                colour.blue, colour.alpha / 255.0);
  return text;
}

// FALSE lets GTK go on and destroy the window, which leads to on_destroy; TRUE keeps it open.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& native = *static_cast<Window::Native*>(data);
  if (!native.options.ends_application) return FALSE;
  // The application closes its windows itself once the run-event handler has seen the exit.
  native.application->exit(0);
  return TRUE;
}

// The pointer is cleared before the application is told, so code it runs from here already finds
// the window closed.
void on_destroy(GtkWidget*, gpointer data) {
  auto& native = *static_cast<Window::Native*>(data);
  native.window = nullptr;
  native.application->window_closed(native.options.label);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& native = *static_cast<Window::Native*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The shell opens no windows for pages; links meant for a new window go to the opener instead.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE leaves the decision to WebKit's default, here for responses and for windows without a
  // filter.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !native.options.navigation_filter) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A filter's yes also falls back to WebKit's default. A no needs both steps below: ignore
  // cancels the navigation, and TRUE stops WebKit from deciding again.
  if (native.options.navigation_filter(uri != nullptr ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page's alert as a native message dialog; the page waits until it is closed.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& native = *static_cast<Window::Native*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  // Keeps the dialog alive after this handler returns; the unref in the posted task balances it.
  // TRUE below tells WebKit that the alert is being handled, so it shows none of its own.
  webkit_script_dialog_ref(dialog);
  native.application->dialogs().message(
      {.title = native.application->info().name, .message = webkit_script_dialog_get_message(dialog)},
      [dialog](bool) {
        // Later, also when the dialog answers at once: WebKit is still inside this signal.
        post_to_main_thread([dialog] {
          webkit_script_dialog_close(dialog);
          webkit_script_dialog_unref(dialog);
        });
      });
  return TRUE;
}

}  // namespace

// Native is filled in step by step, and the order matters: the menu bar, the bridge and the
// background setters receive this window or use its native state, so the GTK window must exist
// before the menu and the setters, and the view before its background is set.
Window::Window(Application& application, WindowOptions options) : native_(std::make_unique<Native>()) {
  Native& native = *native_;
  native.application = &application;
  native.options = std::move(options);
  const WindowOptions& settings = native.options;

  native.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(native.window);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  gtk_window_set_resizable(window, settings.resizable);
  // One minimum is enough to set the hint; the other then stays 0 and does not limit its side.
  if (settings.min_width > 0 || settings.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  native.css = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(native.window), GTK_STYLE_PROVIDER(native.css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(native.window), column);
  if (settings.menu_bar) {
    if (const MenuBar* bar = application.menu_bar()) {
      gtk_box_pack_start(GTK_BOX(column), build_menu_bar(*bar, application, *this), FALSE, FALSE, 0);
    }
  }

  native.manager = webkit_user_content_manager_new();
  install_bridge(native.manager, *this);
  // The manager is given at construction because a web view cannot change it later; the bridge is
  // thus in place before the first page loads.
  native.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", native.manager, nullptr));
  // Held past the window's destruction, so that its signals can be let go of safely.
  g_object_ref_sink(native.view);
  // The view takes all the space left over, while the menu bar keeps its natural height.
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(native.view), TRUE, TRUE, 0);
  (void)set_background(settings.background);
  (void)set_web_view_background(settings.background);

  g_signal_connect(native.window, "delete-event", G_CALLBACK(on_delete), &native);
  g_signal_connect(native.window, "destroy", G_CALLBACK(on_destroy), &native);
  g_signal_connect(native.view, "decide-policy", G_CALLBACK(on_decide_policy), &native);
  g_signal_connect(native.view, "script-dialog", G_CALLBACK(on_script_dialog), &native);

  // Loaded after the signals are connected, so the first address passes the navigation filter too.
  if (!settings.url.empty()) webkit_web_view_load_uri(native.view, settings.url.c_str());
  // Shows the contents but not the window itself, so a window created hidden needs only show()
  // later.
  gtk_widget_show_all(column);
  if (settings.visible) gtk_window_present(window);
}

// Closing comes first, while Native is still there for on_destroy. The handlers are then
// disconnected before the references go: if something else still held the view or the manager, a
// late signal would reach freed memory.
Window::~Window() {
  close();
  g_signal_handlers_disconnect_by_data(native_->manager, this);
  g_signal_handlers_disconnect_by_data(native_->view, native_.get());
  g_object_unref(native_->view);
  g_object_unref(native_->manager);
  g_object_unref(native_->css);
}

const std::string& Window::label() const { return native_->options.label; }

bool Window::is_open() const { return native_->window != nullptr; }

std::string Window::url() const {
  if (!is_open()) return {};
  const char* uri = webkit_web_view_get_uri(native_->view);
  // WebKit has no address until something is loaded, and a null pointer must not reach
  // std::string.
  return uri != nullptr ? uri : "";
}

std::expected<void, std::string> Window::navigate(const std::string& url) {
  if (!is_open()) return std::unexpected(std::string(kClosed));
  webkit_web_view_load_uri(native_->view, url.c_str());
  return {};
}

std::expected<void, std::string> Window::reload() {
  if (!is_open()) return std::unexpected(std::string(kClosed));
  webkit_web_view_reload(native_->view);
  return {};
}

std::expected<void, std::string> Window::eval(std::string_view script) {
  if (!is_open()) return std::unexpected(std::string(kClosed));
  // The length is passed along, so the script needs no terminating null. With no callback given,
  // its result and its errors are dropped.
  webkit_web_view_evaluate_javascript(native_->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

std::expected<void, std::string> Window::show() {
  if (!is_open()) return std::unexpected(std::string(kClosed));
  gtk_widget_show(native_->window);
  return {};
}

std::expected<void, std::string> Window::unminimize() {
  if (!is_open()) return std::unexpected(std::string(kClosed));
  gtk_window_deiconify(GTK_WINDOW(native_->window));
  return {};
}

std::expected<void, std::string> Window::focus() {
  if (!is_open()) return std::unexpected(std::string(kClosed));
  // Presenting also shows a hidden window and restores a minimized one.
  gtk_window_present(GTK_WINDOW(native_->window));
  return {};
}

void Window::close() {
  // gtk_widget_destroy sends no delete-event, so on_delete is not asked and ends_application has
  // no effect here; on_destroy still runs. Calling it again does nothing.
  if (is_open()) gtk_widget_destroy(native_->window);
}

std::expected<void, std::string> Window::set_background(Rgba colour) {
  if (!is_open()) return std::unexpected(std::string(kClosed));
  const std::string css = css_for(colour);
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(native_->css, css.c_str(), -1, &error)) {
    std::string text = error != nullptr ? error->message : "the colour was refused";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  }
  // Remembered only after GTK has accepted the CSS, so background() reports the last colour that
  // was applied.
  native_->background = colour;
  return {};
}

std::expected<void, std::string> Window::set_web_view_background(Rgba colour) {
  if (!is_open()) return std::unexpected(std::string(kClosed));
  const GdkRGBA rgba = gdk_colour(colour);
  webkit_web_view_set_background_color(native_->view, &rgba);
  native_->view_background = colour;
  return {};
}

Rgba Window::background() const { return native_->background; }

Rgba Window::web_view_background() const { return native_->view_background; }

}  // namespace mac::gui
