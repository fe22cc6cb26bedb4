#include "relay/browser/service.hpp"

#include <utility>

namespace relay::browser {

std::shared_ptr<BrowserService> BrowserService::create(std::filesystem::path folder, std::uint16_t relay_port,
                                                       ChangeCallback on_change) {
  return std::make_shared<BrowserService>(std::move(folder), relay_port, std::move(on_change));
}

BrowserService::BrowserService(std::filesystem::path folder, std::uint16_t port, ChangeCallback on_change)
    : relay_port(port), folder_(std::move(folder)), on_change_(std::move(on_change)) {}

void BrowserService::changed(const std::string& session_id, nlohmann::json event) const {
  if (on_change_) on_change_(session_id, std::move(event));
}

}  // namespace relay::browser
