#pragma once
// Why a browser operation failed: the browser could not do it (none is installed, it did not start or
// is not running, a DevTools command was refused or went unanswered, a page did not load), or a step
// through a page's history found no entry that way. The text is the one the user is shown.
#include <string>
#include <utility>

namespace relay::browser {

struct BrowserError {
  enum class Kind { failed, no_history_entry };
  Kind kind = Kind::failed;
  std::string message;
  bool operator==(const BrowserError&) const = default;

  static BrowserError failed(std::string message) { return {Kind::failed, std::move(message)}; }
  static BrowserError not_running() { return failed("the browser is not running"); }
};

}  // namespace relay::browser
