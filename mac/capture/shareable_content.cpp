/*
 * Turns the window system's callback-style content query into a blocking call with a deadline: the
 * callback puts its result in a shared slot, and the caller waits on that slot.
 */
#include <memory>

#include "mac/capture/capture.hpp"
#include "mac/main_thread/main_queue.hpp"
#include "mac/main_thread/result_slot.hpp"

namespace mac::capture {

std::expected<std::vector<ContentWindow>, MacError> shareable_content(WindowSystem& system, ContentOptions options,
                                                                      std::string_view operation,
                                                                      const Timings& timings) {
  using Result = std::expected<std::vector<ContentWindow>, MacError>;
  // The wait below would block the main thread, so a call made there is refused first.
  if (main_thread::on_main_thread()) return std::unexpected(MacError::OnMainThread{operation});
  const auto deadline = std::chrono::steady_clock::now() + timings.shareable_content;
  // The callback holds its own reference, so an answer after the timeout still finds a live slot.
  auto slot = std::make_shared<main_thread::ResultSlot<Result>>();
  system.shareable_content(options, [slot](Result content) { slot->put(std::move(content)); });
  auto content = slot->take_until(deadline);
  if (!content) return std::unexpected(MacError::TimedOut{operation, kShareableContentSeconds});
  return std::move(*content);
}

}  // namespace mac::capture
