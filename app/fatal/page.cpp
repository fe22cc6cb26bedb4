/*
 * Builds the fatal screen from a fixed head and tail around the escaped reason. The reason passes
 * through a slot guarded by a mutex: show writes it and then navigates the main window, and the
 * scheme handler reads it back when the page is requested.
 */
#include "app/fatal/page.hpp"

#include <mutex>

#include "app/shell/app_handle.hpp"
#include "base/log.hpp"
#include "base/text/white_space.hpp"
#include "mac/gui/application.hpp"

namespace app::fatal {
namespace {

// Ends inside an open code element that the tail closes, so whatever goes between them must
// already be escaped.
constexpr std::string_view kHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<title>pelorin sh could not start</title><style>"
    ":root{color-scheme:light dark}html,body{height:100%;margin:0}body{display:flex;align-items:center;"
    "justify-content:center;background:#f7f6f2;color:#171815;font:16px/1.5 -apple-system,BlinkMacSystemFont,"
    "'SF Pro Text',sans-serif}@media (prefers-color-scheme:dark){body{background:#171815;color:#f2f1ec}}"
    "main{max-width:34rem;padding:2.5rem;text-align:center}h1{font-size:1.5rem;font-weight:600;margin:0 0 .75rem}"
    "p{margin:0 0 1rem}code{display:block;padding:.75rem 1rem;border-radius:.5rem;background:rgba(128,128,128,.16);"
    "font:13px/1.4 ui-monospace,SFMono-Regular,monospace;word-break:break-word;text-align:left}"
    ".hint{opacity:.7;font-size:.875rem;margin-top:1.25rem}"
    "</style></head><body><main role=\"alert\"><h1>pelorin sh could not start</h1>"
    "<p>The app stopped before it could open your chats.</p><code>";
constexpr std::string_view kTail =
    "</code><p class=\"hint\">Quit the other copy of pelorin sh, then open this one again.</p></main></body></html>\n";
constexpr std::string_view kNoReason = "The reason was not recorded.";

struct ReasonSlot {
  std::mutex lock;
  std::string reason;
};

// Created on first use, which the language makes safe across threads.
ReasonSlot& slot() {
  static ReasonSlot instance;
  return instance;
}

// One pass over the source text, so the ampersand of an inserted entity isn't escaped again: "<b>"
// becomes "&lt;b&gt;", and a literal "&lt;" becomes "&amp;lt;". Other bytes, UTF-8 sequences
// included, are copied unchanged.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string render(std::string_view reason) {
  std::string_view shown = base::text::trim_white_space(reason);
  if (shown.empty()) shown = kNoReason;
  std::string page(kHead);
  page += escaped(shown);
  page += kTail;
  return page;
}

std::string page() {
  std::string reason;
  {
    // The lock covers only the copy; rendering works on the local string.
    std::lock_guard hold(slot().lock);
    reason = slot().reason;
  }
  return render(reason);
}

mac::gui::SchemeResponse scheme_handler(const mac::gui::SchemeRequest&) {
  return {.status = 200, .content_type = "text/html; charset=utf-8", .body = page()};
}

void show(mac::gui::Application& application, std::string_view reason) {
  const auto log = base::log::get("desktop");
  log->error("pelorin sh cannot start: {}", reason);
  {
    // The reason is stored before navigating, since the page request reads the slot. The lock ends
    // with this block, so a handler running during navigate can take the mutex, which isn't
    // recursive.
    std::lock_guard hold(slot().lock);
    slot().reason = std::string(reason);
  }
  const auto main = application.window(shell::kMainWindow);
  // Without a main window the reason is still logged and kept, and page() can serve it later.
  if (!main) return;
  if (auto shown = main->navigate(kUrl); !shown) log->error("could not show the fatal screen: {}", shown.error());
}

}  // namespace app::fatal
