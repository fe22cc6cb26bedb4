// "Another application" for the tests: one X11 window with the title, frame, fill colour, WM_CLASS,
// _NET_WM_PID, window type and override-redirect flag that its arguments give. Once the window is on
// screen it prints {"window": <id>, "pid": <pid>} as one line; on SIGTERM it destroys the window,
// waits until the server has done so, and exits 0. The server paints the window's colour as its
// background; with --paints-itself the program paints it, as a toolkit does, and each exposure only
// after the delay given in milliseconds.
//
//   helper_window --display :5 --frame 10,20,300,200 --colour 3366cc --net-wm-name "Notes"
//                 --wm-name "Notes" --wm-class notes Notes --pid 1234 | --no-pid
//                 --type dock|desktop|notification --override-redirect --paints-itself 100
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Options {
  std::string display;
  int x = 100, y = 100;
  unsigned width = 200, height = 120;
  unsigned long colour = 0x3366cc;
  std::optional<std::string> net_wm_name;
  std::optional<std::string> wm_name;
  std::optional<std::pair<std::string, std::string>> wm_class;
  // The program's own pid unless the arguments say otherwise; an empty value means that the
  // property is not set at all.
  std::optional<long> pid = static_cast<long>(::getpid());
  std::string type;
  bool override_redirect = false;
  std::optional<unsigned> paint_delay_ms;  // paints itself
};

// Writes to stderr, because the parent reads the window's announcement from stdout.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "helper_window: %s\n", why.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  // Takes the argument after the flag and moves the caller's index onto it, so the loop does not
  // read the value as a flag.
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) fail(std::string("missing value after ") + argv[i]);
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--display") {
      options.display = value(i);
    } else if (flag == "--frame") {
      const std::string frame = value(i);
      // All four numbers have to be there: "10,20,300,200" gives x 10, y 20, width 300 and height
      // 200, while "10,20" ends the program.
      if (std::sscanf(frame.c_str(), "%d,%d,%u,%u", &options.x, &options.y, &options.width, &options.height) != 4)
        fail("bad frame " + frame);
    } else if (flag == "--colour") {
      options.colour = std::strtoul(value(i).c_str(), nullptr, 16);
    } else if (flag == "--net-wm-name") {
      options.net_wm_name = value(i);
    } else if (flag == "--wm-name") {
      options.wm_name = value(i);
    } else if (flag == "--wm-class") {
      // Two values follow this flag. Reading the instance in a statement of its own fixes the
      // order, instance before class.
      std::string instance = value(i);
      options.wm_class = std::pair{instance, value(i)};
    } else if (flag == "--pid") {
      options.pid = std::strtol(value(i).c_str(), nullptr, 10);
    } else if (flag == "--no-pid") {
      // Of --pid and --no-pid, the one that comes later on the command line wins.
      options.pid.reset();
    } else if (flag == "--type") {
      options.type = value(i);
    } else if (flag == "--override-redirect") {
      options.override_redirect = true;
    } else if (flag == "--paints-itself") {
      options.paint_delay_ms = static_cast<unsigned>(std::strtoul(value(i).c_str(), nullptr, 10));
    } else {
      fail("unknown argument " + std::string(flag));
    }
  }
  return options;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

void set_properties(Display* display, Window window, const Options& options) {
  if (options.net_wm_name) {
    XChangeProperty(display, window, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(options.net_wm_name->data()),
                    static_cast<int>(options.net_wm_name->size()));
  }
  if (options.wm_name) {
    XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(options.wm_name->data()),
                    static_cast<int>(options.wm_name->size()));
  }
  if (options.wm_class) {
    // Copied because XClassHint wants pointers to writable characters and the options are const.
    std::string instance = options.wm_class->first;
    std::string name = options.wm_class->second;
    XClassHint hint{instance.data(), name.data()};
    XSetClassHint(display, window, &hint);
  }
  if (options.pid) {
    // For format 32 Xlib reads an array of C longs, even where a long has 64 bits, so the value
    // must be a long and not a pid_t or a 32-bit integer.
    const long pid = *options.pid;
    XChangeProperty(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  if (!options.type.empty()) {
    std::string name = "_NET_WM_WINDOW_TYPE_";
    // The atoms are in capitals: "dock" becomes _NET_WM_WINDOW_TYPE_DOCK.
    for (char c : options.type) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Atom type = atom(display, name.c_str());
    XChangeProperty(display, window, atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
  }
}

// Asks the server for the pixel value, since how a colour is laid out in a pixel depends on the
// visual. X takes 16 bits a channel; multiplying by 0x101 repeats the byte, so 0x33 becomes 0x3333
// and 0xff becomes the full 0xffff.
unsigned long pixel_of(Display* display, unsigned long rgb) {
  XColor colour{};
  colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 0x101);
  colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 0x101);
  colour.blue = static_cast<unsigned short>((rgb & 0xff) * 0x101);
  if (!XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour)) fail("cannot allocate colour");
  return colour.pixel;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  // Blocked before anything slow happens: a SIGTERM that comes during start-up stays pending until
  // the loop below sees it through the descriptor, instead of killing the program by its default
  // action.
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  const int signals = signalfd(-1, &ending, SFD_CLOEXEC);

  Display* display = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
  if (display == nullptr) fail("cannot open display " + options.display);
  const unsigned long pixel = pixel_of(display, options.colour);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = pixel;
  attributes.override_redirect = options.override_redirect ? True : False;
  // StructureNotifyMask brings the MapNotify awaited below. Exposures are asked for only when the
  // program paints the window itself.
  attributes.event_mask = StructureNotifyMask | (options.paint_delay_ms ? ExposureMask : 0);
  // Without a background the server leaves every exposed part as it was, for the program to paint.
  const unsigned long background = options.paint_delay_ms ? 0 : CWBackPixel;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), options.x, options.y, options.width,
                                      options.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                      background | CWOverrideRedirect | CWEventMask, &attributes);
  // Set before the window is mapped, so that whoever sees it appear finds its title, class, pid
  // and type already there.
  set_properties(display, window, options);
  GC brush = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, brush, pixel);
  XMapWindow(display, window);
  // Mapping is asynchronous, so the announcement waits for the server's word that it has happened.
  for (XEvent event;;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window) break;
  }
  // Painted whole before it is announced; later exposures wait for the delay.
  if (options.paint_delay_ms) XFillRectangle(display, window, brush, 0, 0, options.width, options.height);
  // Makes sure that the server has carried out the drawing before the parent hears of the window.
  XSync(display, False);
  std::printf("{\"window\":%lu,\"pid\":%d}\n", static_cast<unsigned long>(window), static_cast<int>(::getpid()));
  // Output to a pipe is buffered in full, so without the flush the line would stay here while the
  // parent waits for it.
  std::fflush(stdout);

  pollfd waiting[2] = {{ConnectionNumber(display), POLLIN, 0}, {signals, POLLIN, 0}};
  for (;;) {
    // The queue is emptied before polling, because events that Xlib has already read, for instance
    // during the XSync above, would not wake the poll.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);  // the server paints a background itself
      if (event.type != Expose || !options.paint_delay_ms) continue;
      ::usleep(*options.paint_delay_ms * 1000);
      // Only the exposed rectangle is filled, and the delay has passed for each event in turn:
      // three queued exposures at 100 ms take about 300 ms. SIGTERM is looked at only once the
      // queue is empty.
      const XExposeEvent& exposed = event.xexpose;
      XFillRectangle(display, window, brush, exposed.x, exposed.y, static_cast<unsigned>(exposed.width),
                     static_cast<unsigned>(exposed.height));
      XFlush(display);
    }
    // A negative result, as when a signal interrupts the call, leaves no results to look at, so
    // the wait starts again.
    if (::poll(waiting, 2, -1) < 0) continue;
    // The signal is not read from the descriptor, since the program ends here anyway; it is
    // checked before the connection so that a requested end takes precedence.
    if (waiting[1].revents & POLLIN) break;
    if (waiting[0].revents & (POLLHUP | POLLERR)) return 1;
  }
  XFreeGC(display, brush);
  XDestroyWindow(display, window);
  // Waits until the server has destroyed the window. The parent waits for this program to exit, so
  // by then the window is gone from the screen.
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
