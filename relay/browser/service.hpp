#pragma once
// The browser control feature: one browser per chat, driven for the agent and shown in the chat's
// panel. Changes that the panel must show go out through the change callback.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace relay::browser {

class BrowserService {
 public:
  // The chat id and the change event.
  using ChangeCallback = std::function<void(const std::string& session_id, nlohmann::json event)>;

  // `folder` is the support folder's "browser"; `relay_port` the port the pages call back on.
  static std::shared_ptr<BrowserService> create(std::filesystem::path folder, std::uint16_t relay_port,
                                                ChangeCallback on_change);
  BrowserService(std::filesystem::path folder, std::uint16_t relay_port, ChangeCallback on_change);

  const std::filesystem::path& folder() const { return folder_; }
  // Tells the chat's panel that its browser changed.
  void changed(const std::string& session_id, nlohmann::json event) const;

  // The relay's port; the relay server stores the listener's bound port here once it has one.
  std::atomic<std::uint16_t> relay_port;

 private:
  const std::filesystem::path folder_;
  const ChangeCallback on_change_;
};

}  // namespace relay::browser
