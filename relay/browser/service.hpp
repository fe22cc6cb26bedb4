#pragma once
// The relay's one owner of browser state: which browser is connected, which chat owns which page, what
// state.json saves of them for the next relay, and since when the browser has had no page. Each change
// of a chat's page goes out through the announcer. The service's mutexes are held for one short step
// each, never two at once and never across a wait; the launch lock serialises launches and the making of
// pages and is taken before any of them.
#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/async/broadcast.hpp"
#include "base/async/mutex.hpp"
#include "base/sync/poisonable_mutex.hpp"
#include "relay/browser/chrome.hpp"
#include "relay/browser/discovery.hpp"
#include "relay/browser/error.hpp"
#include "relay/browser/message_stream.hpp"
#include "relay/browser/page.hpp"
#include "relay/protocol/browser_preset.hpp"
#include "relay/browser/saved.hpp"
#include "relay/browser/settings.hpp"
#include "relay/browser/timings.hpp"

namespace relay::browser {

// The most pages open at once, over all chats.
inline constexpr std::size_t MAX_PAGES = 4;

// A chat's page made by `create_page`, and whether another chat's page was closed to make room.
struct CreatedPage {
  std::shared_ptr<Page> page;
  bool evicted = false;
};

// What an answer says when a page was closed to make room for another chat's.
std::string eviction_notice();

class BrowserService : public std::enable_shared_from_this<BrowserService> {
 public:
  // Takes the chat and its page announcement {"page", "viewport", "open"}.
  using Announcer = std::function<void(const std::string& chat, nlohmann::json announcement)>;
  using Settings = BrowserSettings;

  // `folder` is the support folder's "browser"; `relay_port` the relay's own port, which no page may
  // reach.
  static std::shared_ptr<BrowserService> create(std::filesystem::path folder, std::uint16_t relay_port,
                                                Announcer announcer, Settings settings = {});
  BrowserService(std::filesystem::path folder, std::uint16_t relay_port, Announcer announcer, Settings settings);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path profile() const { return folder_ / "profile"; }
  // Where the browser's keeper serves DevTools to this user's processes.
  std::filesystem::path keeper_socket() const { return folder_ / "devtools.sock"; }
  const Timings& timings() const { return settings_.timings; }
  const Announcer& announcer() const { return announcer_; }
  // Held across a launch and across the making of a page.
  base::async::AsyncMutex& launch_lock() { return launch_lock_; }
  // The relay server stores the port it really listens on here.
  std::atomic<std::uint16_t> relay_port;

  // The browser, unless there is none, its connection has ended or its process has exited.
  std::shared_ptr<Chrome> connected() const;
  std::size_t open_pages() const;
  std::vector<std::shared_ptr<Page>> pages() const;
  std::shared_ptr<Page> page(const std::string& chat) const;
  std::shared_ptr<Page> session_page(std::string_view session) const;
  std::shared_ptr<Page> target_page(std::string_view target) const;
  // A chat's page in `context` that is not the target `target`.
  std::shared_ptr<Page> find_context_page(std::string_view context, std::string_view target) const;
  std::optional<std::chrono::steady_clock::time_point> empty_since() const;
  // Since when the browser has had no page: the time kept, or now when none was kept yet.
  std::chrono::steady_clock::time_point mark_empty();

  // Drops the page, when it is still its chat's, with its saved entry; closes it for its watchers,
  // saves and announces it gone.
  void forget(const std::shared_ptr<Page>& page);
  // `close_page` without waiting for the browser context's disposal.
  void page_gone(const std::shared_ptr<Page>& page);
  // Forgets the page and disposes of its browser context; the browser's answer changes nothing.
  boost::asio::awaitable<void> close_page(std::shared_ptr<Page> page);
  // The browser went away: when it is still the connected one, every page goes with it.
  void browser_gone(const std::shared_ptr<Chrome>& chrome);
  // Closes the browser over the protocol, SIGTERM when its connection outlives the wait, then forgets
  // it and deletes state.json, so that no later relay tries to adopt its pages.
  boost::asio::awaitable<void> close_browser(std::shared_ptr<Chrome> chrome, ClosingTimings timings);

  // Writes state.json for the connected browser; without one nothing is written. Failures are only
  // logged: a failed write leaves the previous file whole.
  void persist();
  // state.json as far as it can be read; a damaged file is set aside, so the next persist cannot
  // overwrite what could still be recovered by hand.
  Saved read_saved() const;

  void announce(const Page& page, bool open) const;
  // The browser panel's status for a chat ("page" null when it has none).
  nlohmann::json status(const std::string& chat) const;
  // What an agent needs to drive its page over DevTools: {"endpoint", "contextId", "targetId"}, the
  // endpoint being the relay's DevTools socket for agents.
  std::optional<nlohmann::json> agent_access(const Page& page, std::string endpoint) const;
  // A DevTools connection of its own for an agent, through the keeper of the connected browser, its
  // reads and writes on `executor`; "the browser is not running" without one.
  boost::asio::awaitable<std::expected<MessageStream, BrowserError>> open_devtools(boost::asio::any_io_executor executor) const;
  // Each changes one field of the page's meta and announces the page when the value changed.
  void set_url(Page& page, std::string url) const;
  void set_title(Page& page, std::string title) const;
  void set_loading(Page& page, bool loading) const;

  // Makes an existing target the chat's page: attaches to it, switches on what the service listens
  // to, keeps the page off the relay's port, registers it and gives it the saved preset. The caller
  // holds the launch lock, persists, and on failure disposes of the browser context.
  boost::asio::awaitable<std::expected<std::shared_ptr<Page>, BrowserError>> attach_page(std::shared_ptr<Chrome> chrome,
                                                                                        std::string chat,
                                                                                        SavedPage saved);
  // The chat's page, made when it has none: in a browser context of its own, at the desktop preset,
  // saved and announced. At MAX_PAGES pages, the unwatched page idle longest goes first (a watched one
  // only when all are watched). Pages are made one at a time under the launch lock, so two requests
  // for one chat make one page.
  boost::asio::awaitable<std::expected<CreatedPage, BrowserError>> create_page(std::shared_ptr<Chrome> chrome,
                                                                              std::string chat, std::string downloads);
  // The chat's saved preset, when it has a saved page.
  void save_preset(const std::string& chat, Preset preset);
  // Sizes the browser window, and for the phone emulates a phone; DevTools failures are ignored.
  boost::asio::awaitable<void> apply_viewport(std::shared_ptr<Chrome> chrome, std::shared_ptr<Page> page, Preset preset);
  // Loads the address; a load that has not answered within the navigate wait counts as started.
  boost::asio::awaitable<std::expected<void, BrowserError>> navigate(std::shared_ptr<Page> page, std::string url);
  // Follows a tab the chat's page opened by itself, closes it and loads its address in the page. The
  // task holds the service, which it outlives otherwise.
  static boost::asio::awaitable<void> redirect_new_tab(std::string target, std::shared_ptr<BrowserService> service,
                                                       std::shared_ptr<Chrome> chrome, std::shared_ptr<Page> page);

  // Handles one DevTools event of the connected browser.
  void on_event(const std::shared_ptr<Chrome>& chrome, const cdp::Event& event);
  // Follows the browser's events until its connection ends, then runs browser_gone. The task holds the
  // service: a relay that lets go of it while the browser runs on must not leave the task without one.
  static boost::asio::awaitable<void> pump_events(std::shared_ptr<BrowserService> service, std::shared_ptr<Chrome> chrome,
                                                  base::async::BroadcastReceiver<cdp::SharedEvent> events);

  // The connected browser; else one an earlier relay left running, found through its keeper's socket
  // and adopted with its saved pages; else, when `start`, a new one. A null browser only when nothing
  // could be adopted without `start`.
  boost::asio::awaitable<std::expected<std::shared_ptr<Chrome>, BrowserError>> launch(bool start);

 private:
  std::optional<std::filesystem::path> find_browser() const;
  boost::asio::awaitable<std::shared_ptr<Chrome>> adopt(std::uint32_t saved_pid);
  // A browser left on the profile that no keeper serves (one an earlier version started on a TCP port,
  // or one whose keeper was killed) is out of this relay's reach and holds the profile, so that a new
  // browser would hand itself over to it and end: it is stopped.
  boost::asio::awaitable<void> stop_unkept(std::uint32_t saved_pid);
  boost::asio::awaitable<std::expected<std::shared_ptr<Chrome>, BrowserError>> start_browser();
  // The browser the keeper started, once it answers over DevTools by the deadline; else it is sent
  // SIGTERM and there is none.
  boost::asio::awaitable<std::shared_ptr<Chrome>> first_answer(pid_t pid, std::chrono::steady_clock::time_point deadline);
  boost::asio::awaitable<void> install(std::shared_ptr<Chrome> chrome, Saved saved);
  void register_page(const std::shared_ptr<Page>& page, const SavedPage& saved);
  void set_meta_field(Page& page, const std::function<bool(Meta&)>& change) const;
  void announce_gone(const Page& page) const;

  const std::filesystem::path folder_;
  const Announcer announcer_;
  const Settings settings_;
  base::async::AsyncMutex launch_lock_;
  mutable base::sync::PoisonableMutex chrome_lock_{"chrome"};
  std::shared_ptr<Chrome> chrome_;  // under chrome_lock_
  mutable base::sync::PoisonableMutex pages_lock_{"pages"};
  std::map<std::string, std::shared_ptr<Page>> pages_;  // by chat, under pages_lock_
  mutable base::sync::PoisonableMutex saved_lock_{"saved"};
  std::map<std::string, SavedPage> saved_;  // by chat, under saved_lock_
  mutable base::sync::PoisonableMutex empty_since_lock_{"empty since"};
  std::optional<std::chrono::steady_clock::time_point> empty_since_;  // under empty_since_lock_
  // Serialises whole saves, so that a save that copied an older map cannot land after a newer one.
  std::mutex persist_lock_;
};

}  // namespace relay::browser
