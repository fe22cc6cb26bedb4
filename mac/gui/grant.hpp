#pragma once
// Which pages may call the program's commands and the shell's operations: pages served under one
// origin ("scheme://host", no port or user part) in windows whose label is listed or begins with a
// listed prefix. Every other page, in any window, gets nothing.
#include <string>
#include <string_view>
#include <vector>

namespace mac::gui {

// The one answer to a call that the grant refuses, also for shell operations that are not built.
inline constexpr std::string_view kNotAllowed = "operation not allowed";

struct Grant {
  std::string page_origin;
  std::vector<std::string> labels;
  std::vector<std::string> label_prefixes;

  bool admits(std::string_view window_label, std::string_view page_url) const;
};

// Whether the opener may open the address: "mailto:*", "tel:*", "http://*" or "https://*".
bool openable_url(std::string_view url);

}  // namespace mac::gui
