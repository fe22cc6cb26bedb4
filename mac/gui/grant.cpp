/*
 * Decides by plain text comparison, with no URL parsing, whether a page may call in and whether an
 * address may be opened.
 */
#include "mac/gui/grant.hpp"

#include <algorithm>

namespace mac::gui {
namespace {

bool same_origin(std::string_view origin, std::string_view url) {
  if (origin.empty() || !url.starts_with(origin)) return false;
  const std::string_view rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

bool Grant::admits(std::string_view window_label, std::string_view page_url) const {
  const bool listed = std::ranges::find(labels, window_label) != labels.end() ||
                      std::ranges::any_of(label_prefixes, [&](const std::string& prefix) {
                        return window_label.starts_with(prefix);
                      });
  return listed && same_origin(page_origin, page_url);
}

bool openable_url(std::string_view url) {
  constexpr std::string_view kPatterns[] = {"mailto:", "tel:", "http://", "https://"};
  return std::ranges::any_of(kPatterns, [&](std::string_view start) { return url.starts_with(start); });
}

}  // namespace mac::gui
