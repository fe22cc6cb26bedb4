/*
 * Holds what a page's viewers and the service share about it, and runs the screencast by the
 * number of viewers. Each accessor locks just long enough to copy or replace one value, so two
 * calls in a row are not one atomic step. Gestures and viewers coming or going renew the time of
 * last use, from which the idle time is measured.
 */
#include "relay/browser/page.hpp"

#include <utility>

namespace relay::browser {

nlohmann::json Meta::stream_json() const {
  return {{"type", "meta"},   {"url", url},       {"title", title},
          {"loading", loading}, {"width", width}, {"height", height}, {"preset", preset_name(preset)}};
}

nlohmann::json Meta::viewport_json() const {
  return {{"preset", preset_name(preset)}, {"width", width}, {"height", height}};
}

nlohmann::json Meta::page_json() const { return {{"url", url}, {"title", title}, {"loading", loading}}; }

Page::Page(PageStart start)
    : chat(std::move(start.chat)),
      context_id(std::move(start.context_id)),
      target_id(std::move(start.target_id)),
      session_id(std::move(start.session_id)),
      cdp(std::move(start.cdp)),
      meta_watch(std::move(start.meta)),
      executor_(std::move(start.executor)),
      nudge_wait_(start.nudge_wait),
      last_used_("last used", std::chrono::steady_clock::now()),
      main_frame_("main frame", std::move(start.main_frame)) {}

std::string Page::main_frame() const {
  return *main_frame_.lock();
}

void Page::set_main_frame(std::string frame) {
  *main_frame_.lock() = std::move(frame);
}

std::optional<std::string> Page::pressed() const {
  return *pressed_.lock();
}

void Page::set_pressed(std::optional<std::string> button) {
  *pressed_.lock() = std::move(button);
}

// The time never moves back: if calls that read the clock at 5 and 7 take the lock in reverse
// order, 7 stays.
void Page::touch() {
  const auto now = std::chrono::steady_clock::now();
  const auto last_used = last_used_.lock();
  if (now > *last_used) *last_used = now;
}

ViewerGuard Page::watch() {
  touch();
  // fetch_add returns the count before it, so only the step from 0 to 1 starts the screencast.
  if (viewers.fetch_add(1) == 0) start_screencast();
  // The callback owns a reference to the page, which therefore outlives the guard's use of it.
  return ViewerGuard([page = shared_from_this()] {
    page->touch();
    if (page->viewers.fetch_sub(1) == 1) page->stop_screencast();
  });
}

std::chrono::steady_clock::duration Page::idle_for() const {
  const auto now = std::chrono::steady_clock::now();
  const auto last_used = last_used_.lock();
  // A touch between the clock reading and the lock may have stored a later time; that gives zero,
  // not a negative duration.
  return now > *last_used ? now - *last_used : std::chrono::steady_clock::duration::zero();
}

}  // namespace relay::browser
