/*
 * Rounds the main window's corners by giving its X11 window a shape made of rectangles. A request
 * is queued to the main thread, where attempt calls style_once until the window exists or the
 * tries run out. The first success stores the radius on the window and connects the handlers that
 * cut the shape again after a resize or a full-screen change.
 */
#include "mac/gui/main_window_corner.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "mac/gui/native.hpp"
#include "mac/main_thread/main_queue.hpp"

namespace mac::gui {
namespace {

// Cycles 0 to 49 make up to 100 attempts over about 5 seconds.
constexpr std::uint32_t kCycles = 50;  // two attempts each, 100 ms apart
constexpr std::chrono::milliseconds kRetryDelay{100};
constexpr const char* kWatched = "pelorin-corner-radius";

struct Target {
  ApplicationRef application;
  std::string label;
};

// The rows of a rounded rectangle, each inset where the corner's circle leaves it.
std::vector<XRectangle> rounded(int width, int height, double radius) {
  // Limited to half of each side, so that opposite corners cannot overlap.
  const int r = std::min({static_cast<int>(std::lround(radius)), width / 2, height / 2});
  std::vector<XRectangle> rows;
  for (int y = 0; y < r; ++y) {
    const double dy = r - y - 0.5;
    // Measured at the middle of the row and rounded up. For 10 by 8 with radius 3 the insets are
    // 2, 1 and 1, so the rows are 6, 8 and 8 wide, and a full-width block of height 2 starts at
    // row 3.
    const int inset = static_cast<int>(std::ceil(r - std::sqrt(static_cast<double>(r) * r - dy * dy)));
    const auto row = [&](int at) {
      rows.push_back({static_cast<short>(inset), static_cast<short>(at), static_cast<unsigned short>(width - 2 * inset), 1});
    };
    row(y);
    row(height - 1 - y);
  }
  rows.push_back({0, static_cast<short>(r), static_cast<unsigned short>(width), static_cast<unsigned short>(height - 2 * r)});
  return rows;
}

void cut(GdkWindow* window, double radius) {
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const ::Window id = GDK_WINDOW_XID(window);
  const bool full_screen = (gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (full_screen || radius <= 0) {
    // Setting an empty mask removes the shape, which makes the window a plain rectangle again.
    XShapeCombineMask(display, id, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  auto rows = rounded(gdk_window_get_width(window), gdk_window_get_height(window), radius);
  // Unsorted because the rows come in pairs from the top and the bottom, with the middle block
  // last.
  XShapeCombineRectangles(display, id, ShapeBounding, 0, 0, rows.data(), static_cast<int>(rows.size()), ShapeSet,
                          Unsorted);
}

double watched_radius(GtkWidget* widget) {
  const auto* radius = static_cast<const double*>(g_object_get_data(G_OBJECT(widget), kWatched));
  // Without a stored radius the answer is 0, which cut takes as no rounding.
  return radius != nullptr ? *radius : 0;
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
    if (GdkWindow* window = gtk_widget_get_window(widget)) cut(window, watched_radius(widget));
  }
  return FALSE;
}

// The shape does not follow the window's size, so it is computed anew for each allocation.
void on_size(GtkWidget* widget, GdkRectangle*, gpointer) {
  if (GdkWindow* window = gtk_widget_get_window(widget)) cut(window, watched_radius(widget));
}

// One attempt: whether the main window was there to be styled.
bool style_once(const Target& target, double radius) {
  bool done = false;
  target.application.on_main_thread([&](Application& application) {  // at once: this is the main thread
    const auto window = application.window(target.label);
    GtkWindow* native = window ? native_window(*window) : nullptr;
    GdkWindow* shown = native != nullptr ? gtk_widget_get_window(GTK_WIDGET(native)) : nullptr;
    // A window not yet realised has no GdkWindow; returning here leaves `done` false, and attempt
    // tries again.
    if (shown == nullptr || !GDK_IS_X11_WINDOW(shown)) return;
    // The first request's radius stays with the window for its full-screen changes and resizes.
    if (g_object_get_data(G_OBJECT(native), kWatched) == nullptr) {
      // The stored value also marks the handlers as connected, so a repeated request does not
      // connect them twice. GObject frees it with the window.
      g_object_set_data_full(G_OBJECT(native), kWatched, new double(radius),
                             [](gpointer data) { delete static_cast<double*>(data); });
      g_signal_connect(native, "window-state-event", G_CALLBACK(on_state), nullptr);
      g_signal_connect(native, "size-allocate", G_CALLBACK(on_size), nullptr);
    }
    cut(shown, watched_radius(GTK_WIDGET(native)));
    done = true;
  });
  return done;
}

void attempt(std::shared_ptr<main_thread::MainQueue> queue, Target target, double radius, std::uint32_t cycle,
             bool second) {
  if (style_once(target, radius)) return;
  if (!second) {
    if (cycle >= kCycles) return;
    // The lambda holds the queue, which keeps it alive until the next attempt.
    queue->post_after(kRetryDelay, [queue, target, radius, cycle] { attempt(queue, target, radius, cycle, true); });
  } else {
    if (cycle + 1 >= kCycles) return;
    // The next cycle starts without a delay, since its own second attempt waits.
    queue->post([queue, target, radius, cycle] { attempt(queue, target, radius, cycle + 1, false); });
  }
}

class ShapedCorner : public corner::MainWindowCorner {
 public:
  explicit ShapedCorner(Target target) : target_(std::move(target)) {}

  std::expected<void, MacError> apply_main_window_corner(double radius) override {
    // Written this way round so that NaN is turned away along with zero and negative values.
    if (!(radius > 0)) return {};
    auto queue = main_thread::main_queue();
    if (!queue) return {};
    queue->post([queue, target = target_, radius] { attempt(queue, target, radius, 0, false); });
    // Success means only that the work was queued; a window that never appears is not reported.
    return {};
  }

 private:
  Target target_;
};

}  // namespace

std::shared_ptr<corner::MainWindowCorner> main_window_corner(ApplicationRef application, std::string main_label) {
  return std::make_shared<ShapedCorner>(Target{std::move(application), std::move(main_label)});
}

}  // namespace mac::gui
