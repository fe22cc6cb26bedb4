#pragma once
// The browser control feature: one browser per chat, driven for the agent and shown in the chat's
// panel. Changes that the panel must show go out through the change callback.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "base/sync/poisonable_mutex.hpp"
#include "relay/browser/chrome.hpp"
#include "relay/browser/saved.hpp"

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

  // The browser the service launched or found again, and the chats' pages in it.
  void launched(std::shared_ptr<Chrome> chrome);
  void page_opened(const std::string& session_id, SavedPage page);
  // The chat's page, if it has one.
  std::optional<SavedPage> page(const std::string& session_id) const;
  // Forgets the chat's page and closes its browser context, which takes the page with it. The
  // browser's answer changes nothing here, and a browser that is gone needs no closing.
  boost::asio::awaitable<void> close_page(const std::string& session_id, SavedPage page);
  // The browser while its process runs; none before a launch and after it has ended.
  std::shared_ptr<Chrome> connected() const;
  std::size_t open_pages() const;
  // Writes state.json (the browser's process id and its pages), so that a later service finds the
  // pages again; a failure only costs that.
  void persist() const;
  // The browser ended: its pages are gone with it, and state.json is left as it was.
  void browser_gone(const std::shared_ptr<Chrome>& chrome);

  // The relay's port; the relay server stores the listener's bound port here once it has one.
  std::atomic<std::uint16_t> relay_port;

 private:
  const std::filesystem::path folder_;
  const ChangeCallback on_change_;
  mutable base::sync::PoisonableMutex chrome_lock_{"chrome"};
  std::shared_ptr<Chrome> chrome_;  // under chrome_lock_
  mutable base::sync::PoisonableMutex pages_lock_{"pages"};
  std::map<std::string, SavedPage> pages_;  // by chat, under pages_lock_
};

}  // namespace relay::browser
