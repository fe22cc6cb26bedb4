/*
 * Builds the record of a connected browser and guards its one changeable field, the optional
 * height, with a lock that both accessors take, so that concurrent tasks never see a half-written
 * value.
 */
#include "relay/browser/chrome.hpp"

#include <utility>

#include "base/sync/fatal_lock.hpp"

namespace relay::browser {

Chrome::Chrome(std::string product, std::shared_ptr<Cdp> cdp, std::int32_t pid, BrowserProcess process)
    : product(std::move(product)), cdp(std::move(cdp)), pid(pid), process_(std::move(process)) {}

std::optional<std::uint64_t> Chrome::chrome_height() const {
  const auto held = base::sync::lock_or_abort(chrome_height_lock_);
  return chrome_height_;
}

void Chrome::set_chrome_height(std::uint64_t height) {
  const auto held = base::sync::lock_or_abort(chrome_height_lock_);
  chrome_height_ = height;
}

}  // namespace relay::browser
