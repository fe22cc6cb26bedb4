#include "relay/browser/page.hpp"

#include <utility>

#include "base/sync/fatal_lock.hpp"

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
      last_used_(std::chrono::steady_clock::now()),
      main_frame_(std::move(start.main_frame)) {}

std::string Page::main_frame() const {
  const auto held = base::sync::lock_or_abort(main_frame_lock_);
  return main_frame_;
}

void Page::set_main_frame(std::string frame) {
  const auto held = base::sync::lock_or_abort(main_frame_lock_);
  main_frame_ = std::move(frame);
}

std::optional<std::string> Page::pressed() const {
  const auto held = base::sync::lock_or_abort(pressed_lock_);
  return pressed_;
}

void Page::set_pressed(std::optional<std::string> button) {
  const auto held = base::sync::lock_or_abort(pressed_lock_);
  pressed_ = std::move(button);
}

void Page::touch() {
  const auto now = std::chrono::steady_clock::now();
  const auto held = base::sync::lock_or_abort(last_used_lock_);
  if (now > last_used_) last_used_ = now;
}

std::chrono::steady_clock::duration Page::idle_for() const {
  const auto now = std::chrono::steady_clock::now();
  const auto held = base::sync::lock_or_abort(last_used_lock_);
  return now > last_used_ ? now - last_used_ : std::chrono::steady_clock::duration::zero();
}

}  // namespace relay::browser
