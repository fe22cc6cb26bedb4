// The idle stop: VMs in use keep their archive deadline ahead, VMs nobody used for the idle window
// are stopped at the sandbox service.
#include <algorithm>
#include <utility>
#include <vector>

#include "base/async/interval.hpp"
#include "base/log.hpp"
#include "relay/boat/idle.hpp"
#include "relay/boat/service.hpp"

namespace relay::boat {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kExtendWhenWithin{900};
constexpr int kExtendBySeconds = 3'600;

}  // namespace

asio::awaitable<void> BoatService::upkeep(std::function<std::set<std::string>()> working_chats) {
  base::async::Interval ticks(co_await asio::this_coro::executor, settings_.timings.upkeep_tick);
  for (;;) {
    co_await ticks.tick();
    co_await upkeep_pass(working_chats());
  }
}

asio::awaitable<void> BoatService::upkeep_pass(std::set<std::string> working_chats) {
  const auto window = idle_window();
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> used;
  {
    const auto last_used = last_used_.lock();
    used.assign(last_used->begin(), last_used->end());
  }
  for (const auto& [id, when] : used) {
    const bool in_use = viewers(id) > 0 || std::ranges::any_of(bindings_->chats_for(id), [&](const std::string& chat) {
      return working_chats.contains(chat);
    });
    if (in_use) {
      co_await keep_in_use(id);
    } else if (window.count() > 0) {
      co_await stop_if_idle(id, when, window);
    }
  }
}

asio::awaitable<void> BoatService::keep_in_use(const std::string& id) {
  touch(id);
  const auto record = co_await sandbox(id);
  if (!record || !expires_within(*record, kExtendWhenWithin, settings_.wall_clock())) co_return;
  nlohmann::json extension = {{"ttlSeconds", kExtendBySeconds}};
  (void)co_await update(id, std::move(extension));
}

asio::awaitable<void> BoatService::stop_if_idle(const std::string& id, std::chrono::steady_clock::time_point used,
                                                std::chrono::seconds window) {
  const auto now = settings_.monotonic_clock();
  // Whole seconds, so that a window of any length compares without overflow; a use in the future counts as none.
  const auto idle = now > used ? std::chrono::duration_cast<std::chrono::seconds>(now - used) : std::chrono::seconds(0);
  if (idle < window) co_return;
  last_used_.lock()->erase(id);
  // A failed call leaves the VM as it was: it is taken up again at the next pass, not left running.
  auto put_back = [this, &id, used] { last_used_.lock()->try_emplace(id, used); };
  const auto record = co_await sandbox(id);
  if (!record) {
    put_back();
    co_return;
  }
  const auto state = record->find("state");
  if (state == record->end() || !state->is_string() || (*state != "idle" && *state != "ready")) co_return;
  base::log::get("relay::boat")->info("stopping an idle Boat VM sandbox={}", id);
  const auto stopped = co_await stop(id);
  if (!stopped) put_back();
}

}  // namespace relay::boat
