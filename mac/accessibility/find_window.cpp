/*
 * Picks the accessible window of a process that lies closest to a given title and frame. Each
 * window gets a score, where lower is closer, and the lowest wins if it is under the limit.
 * document_url runs the same search and takes the winner's document.
 */
#include <cmath>

#include "mac/accessibility/accessibility.hpp"

namespace mac::accessibility {
namespace {

// With the title equal, a frame moved by 10 and 20 scores 30. Another title on the same frame
// scores 10000, still under the limit, so it can win when nothing is closer.
double score(const AccessibleWindow& window, std::string_view title, const core::window::WindowBounds& bounds) {
  const double title_penalty = title.empty() || window.title == title ? 0 : kTitlePenalty;
  // Another title and no frame give 10000 + 5000 = 15000, which is just rejected.
  if (!window.frame) return title_penalty + kGeometryPenalty;
  const auto& frame = *window.frame;
  return title_penalty + std::abs(frame.x - bounds.x) + std::abs(frame.y - bounds.y) +
         std::abs(frame.width - bounds.width) + std::abs(frame.height - bounds.height);
}

}  // namespace

std::optional<AccessibleWindow> find_window(WindowSystem& system, std::int32_t pid, std::string_view title,
                                            const core::window::WindowBounds& bounds) {
  if (!system.accessibility_trusted()) return std::nullopt;
  auto windows = system.accessible_windows(pid);
  if (!windows) return std::nullopt;
  std::optional<AccessibleWindow> best;
  double best_score = 0;
  for (auto& window : *windows) {
    const double window_score = score(window, title, bounds);
    if (!best || window_score < best_score) {
      best = std::move(window);
      best_score = window_score;
    }
  }
  // The negated form also rejects a NaN score, which a NaN in the bounds leads to; a plain >=
  // would let it through.
  if (!best || !(best_score < kRejectedScore)) return std::nullopt;
  return best;
}

std::optional<std::string> document_url(WindowSystem& system, std::int32_t pid, std::string_view title,
                                        const core::window::WindowBounds& bounds) {
  auto window = find_window(system, pid, title, bounds);
  if (!window || !window->document || window->document->empty()) return std::nullopt;
  return std::move(window->document);
}

}  // namespace mac::accessibility
