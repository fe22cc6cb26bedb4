#pragma once
// A chat's page in the browser: a page target in a browser context of the chat's own, driven on the
// browser's one DevTools connection under the page's session id. What viewers watch of it (its meta, its
// newest picture, its notices, whether it is closed) are channels; the screencast runs while it has
// viewers, and a nudge makes sure a viewer soon gets a current picture.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/async/broadcast.hpp"
#include "base/async/watch.hpp"
#include "base/sync/poisonable_mutex.hpp"
#include "relay/browser/cdp.hpp"
#include "relay/browser/error.hpp"
#include "relay/browser/input_event.hpp"
#include "relay/protocol/browser_preset.hpp"

namespace relay::browser {

struct Meta {
  std::string url;
  std::string title;
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
  bool loading = false;
  Preset preset = Preset::desktop;

  // {"type": "meta", "url", "title", "loading", "width", "height", "preset"}
  nlohmann::json stream_json() const;
  // {"preset", "width", "height"}
  nlohmann::json viewport_json() const;
  // {"url", "title", "loading"}
  nlohmann::json page_json() const;
  bool operator==(const Meta&) const = default;
};

// The newest JPEG picture of a page; none before the first.
using Frame = std::shared_ptr<const std::string>;

enum class HistoryStep { back, forward };

struct PageStart {
  std::string chat;
  std::string context_id;
  std::string target_id;
  std::string session_id;
  std::shared_ptr<Cdp> cdp;
  Meta meta;
  std::string main_frame;
  boost::asio::any_io_executor executor;  // where the page's nudge tasks run
  std::chrono::milliseconds nudge_wait{350};
};

class Page : public std::enable_shared_from_this<Page> {
 public:
  explicit Page(PageStart start);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  const std::string chat;
  const std::string context_id;
  const std::string target_id;
  const std::string session_id;
  const std::shared_ptr<Cdp> cdp;

  base::async::Watch<Meta> meta_watch;
  base::async::Watch<Frame> frames{nullptr};
  base::async::Broadcast<std::string> notice_channel{16};  // JSON texts for the page's viewers
  base::async::Watch<bool> closed{false};
  std::atomic<std::uint32_t> viewers{0};     // open stream sessions
  std::atomic<std::uint64_t> frame_count{0};  // screencast frames received
  std::atomic<bool> nudging{false};          // a nudge task is in its first wait

  // A copy of the current meta; marks nothing as seen.
  Meta meta() const { return meta_watch.get(); }
  std::string main_frame() const;
  void set_main_frame(std::string frame);
  // The mouse button a viewer holds down on the page, if any.
  std::optional<std::string> pressed() const;
  void set_pressed(std::optional<std::string> button);

  void touch();
  std::chrono::steady_clock::duration idle_for() const;
  // The notices published from now on.
  base::async::BroadcastReceiver<std::string> notes() const { return notice_channel.subscribe(); }

  const boost::asio::any_io_executor& executor() const { return executor_; }

  void start_screencast() const;
  void stop_screencast() const;
  // Stops and starts the screencast again, while the page has viewers.
  void restart_screencast() const;
  // With viewers and no nudge pending, starts one: a restarted screencast when no frame came within a
  // wait, and a screenshot as the newest picture when none came within a second wait either.
  void nudge();
  // Sends a viewer's gesture to the page as input commands, without waiting for the browser.
  void input(const InputEvent& event);

  // Goes to the entry before or after the current one in the page's history; `no_history_entry` when
  // there is none that way.
  boost::asio::awaitable<std::expected<void, BrowserError>> step_history(HistoryStep step);
  boost::asio::awaitable<std::expected<void, BrowserError>> reload();

 private:
  const boost::asio::any_io_executor executor_;
  const std::chrono::milliseconds nudge_wait_;
  mutable base::sync::PoisonableMutex last_used_lock_{"last used"};
  std::chrono::steady_clock::time_point last_used_;  // under last_used_lock_
  mutable base::sync::PoisonableMutex main_frame_lock_{"main frame"};
  std::string main_frame_;  // under main_frame_lock_
  mutable base::sync::PoisonableMutex pressed_lock_{"pressed"};
  std::optional<std::string> pressed_;  // under pressed_lock_
};

}  // namespace relay::browser
