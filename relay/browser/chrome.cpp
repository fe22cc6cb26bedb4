#include "relay/browser/chrome.hpp"

#include <utility>

namespace relay::browser {

Chrome::Chrome(std::string product, std::shared_ptr<Cdp> cdp, std::int32_t pid, BrowserProcess process)
    : product(std::move(product)), cdp(std::move(cdp)), pid(pid), process_(std::move(process)) {}

std::optional<std::uint64_t> Chrome::chrome_height() const {
  return *chrome_height_.lock();
}

void Chrome::set_chrome_height(std::uint64_t height) {
  *chrome_height_.lock() = height;
}

}  // namespace relay::browser
