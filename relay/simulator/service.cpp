/*
 * Keeps the state the simulator panel shares between requests: device chromes, running recordings
 * and the viewers of live streams. ensure_stream reuses a healthy helper found through its state
 * file or starts one, then counts the viewer as owned or borrowed according to who started the
 * helper. viewer_ended takes the count back, and when an owned helper has lost its last viewer,
 * stop_when_idle ends it after a pause. start_lock_ puts stream starts and idle stops in sequence
 * across their waits; the locks on the maps guard one each and are never held across a co_await.
 */
#include "relay/simulator/service.hpp"

#include <utility>

#include "base/async/blocking.hpp"
#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "base/fs/private_file.hpp"
#include "base/http/client.hpp"
#include "base/http/user_agent.hpp"
#include "base/sync/fatal_lock.hpp"
#include "base/text/white_space.hpp"
#include "pi/paths.hpp"
#include "relay/simulator/serve_sim.hpp"
#include "store/files.hpp"

namespace relay::simulator {

namespace {

// The keys are copied, so the result stays valid once the caller's lock is released.
template <class Map>
std::vector<std::string> keys_of(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& [key, _] : map) keys.push_back(key);
  return keys;
}

// The first line of serve-sim's output that starts with "{" once trimmed, as a description.
std::optional<Helper> described(std::string_view output) {
  while (!output.empty()) {
    const auto end = output.find('\n');
    auto line = output.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto trimmed = base::text::trim_white_space(line);
    // Decided on this line alone: if it is not a description, later lines are not tried.
    if (trimmed.starts_with('{')) return Helper::parse(trimmed);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Only a state file that this user's serve-sim could have written is believed: one that another user
// placed, or that others could have changed, would point the stream and the taps elsewhere.
std::optional<std::string> read_state_file(const std::filesystem::path& folder, const std::string& udid) {
  if (!base::fs::check_private_folder(folder)) return std::nullopt;
  auto text = base::fs::read_private_file(state_file(folder, udid));
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

// viewer_ended calls shared_from_this, so a service must live in a shared_ptr.
std::shared_ptr<SimulatorService> SimulatorService::create(Settings settings) {
  return std::make_shared<SimulatorService>(std::move(settings));
}

boost::asio::awaitable<std::shared_ptr<const Chrome>> SimulatorService::chrome(std::string device_type) {
  {
    const auto held = base::sync::lock_or_abort(chromes_lock_);
    if (const auto found = chromes_.find(device_type); found != chromes_.end()) co_return found->second;
  }
  // Not under the lock: two first requests may both build it, and the later one is kept.
  auto job = [settings = settings_, device_type]() -> std::shared_ptr<const Chrome> {
    auto built = load(settings, device_type);
    return built ? std::make_shared<const Chrome>(std::move(*built)) : nullptr;
  };
  auto built = co_await base::async::run_blocking(std::move(job));
  std::shared_ptr<const Chrome> chrome = built ? std::move(*built) : nullptr;
  const auto held = base::sync::lock_or_abort(chromes_lock_);
  // A null chrome is stored as well, so a device type without one is not loaded again on the next
  // request.
  chromes_[device_type] = chrome;
  co_return chrome;
}

void SimulatorService::add_recording(const std::string& udid, std::shared_ptr<Recording> recording) {
  const auto held = base::sync::lock_or_abort(recordings_lock_);
  recordings_[udid] = std::move(recording);
}

std::vector<std::string> SimulatorService::recording_udids() const {
  const auto held = base::sync::lock_or_abort(recordings_lock_);
  return keys_of(recordings_);
}

std::map<std::string, std::int64_t> SimulatorService::recordings() const {
  const auto held = base::sync::lock_or_abort(recordings_lock_);
  std::map<std::string, std::int64_t> started;
  for (const auto& [udid, recording] : recordings_) started[udid] = recording->started_ms;
  return started;
}

// Finding and erasing under one lock means that of two stops at once, one gets the recording and
// the other null.
std::shared_ptr<Recording> SimulatorService::take_recording(const std::string& udid) {
  const auto held = base::sync::lock_or_abort(recordings_lock_);
  const auto found = recordings_.find(udid);
  if (found == recordings_.end()) return nullptr;
  auto recording = std::move(found->second);
  recordings_.erase(found);
  return recording;
}

void SimulatorService::add_owned(const std::string& udid, Owned helper) {
  const auto held = base::sync::lock_or_abort(owned_lock_);
  owned_.try_emplace(udid, helper);
}

std::vector<std::string> SimulatorService::owned_udids() const {
  const auto held = base::sync::lock_or_abort(owned_lock_);
  return keys_of(owned_);
}

std::optional<Owned> SimulatorService::owned(const std::string& udid) const {
  const auto held = base::sync::lock_or_abort(owned_lock_);
  const auto found = owned_.find(udid);
  if (found == owned_.end()) return std::nullopt;
  return found->second;
}

std::optional<Owned> SimulatorService::take_owned(const std::string& udid) {
  const auto held = base::sync::lock_or_abort(owned_lock_);
  const auto found = owned_.find(udid);
  if (found == owned_.end()) return std::nullopt;
  const auto taken = found->second;
  owned_.erase(found);
  return taken;
}

std::uint64_t SimulatorService::borrowed_viewers(const std::string& udid) const {
  const auto held = base::sync::lock_or_abort(borrowed_lock_);
  const auto found = borrowed_.find(udid);
  return found == borrowed_.end() ? 0 : found->second;
}

// The returned owned flag records which map was counted, and viewer_ended relies on it. The owned
// lock is released before the borrowed one is taken, so the two are never held together.
Viewer SimulatorService::viewer_started(const std::string& udid) {
  {
    const auto held = base::sync::lock_or_abort(owned_lock_);
    if (const auto found = owned_.find(udid); found != owned_.end()) {
      ++found->second.viewers;
      ++found->second.generation;
      return {udid, true};
    }
  }
  const auto held = base::sync::lock_or_abort(borrowed_lock_);
  ++borrowed_[udid];
  return {udid, false};
}

void SimulatorService::viewer_ended(const boost::asio::any_io_executor& executor, const Viewer& viewer) {
  if (!viewer.owned) {
    const auto held = base::sync::lock_or_abort(borrowed_lock_);
    const auto found = borrowed_.find(viewer.udid);
    if (found == borrowed_.end()) return;
    // The last viewer takes the entry away, so a count in the map is at least 1. A borrowed helper
    // is left running.
    if (found->second <= 1) borrowed_.erase(found);
    else --found->second;
    return;
  }
  std::uint64_t generation = 0;
  {
    const auto held = base::sync::lock_or_abort(owned_lock_);
    const auto found = owned_.find(viewer.udid);
    // Gone: the helper was stopped meanwhile, and whoever stopped it has settled its viewers.
    if (found == owned_.end()) return;
    auto& helper = found->second;
    const auto before = helper.viewers;
    if (helper.viewers > 0) --helper.viewers;
    generation = ++helper.generation;
    // The count prior to this departure decides: 2 leaves one viewer and nothing to do, 1 leaves
    // none and schedules the stop.
    if (before >= 2) return;
  }
  // Passing shared_from_this keeps the service alive until the delayed stop has run.
  base::async::spawn(executor, stop_when_idle(shared_from_this(), viewer.udid, generation)).detach();
}

boost::asio::awaitable<std::expected<Watching, SimulatorError>> SimulatorService::ensure_stream(std::string udid) {
  // Held until the stream is ready, so a second request for the same device waits and then finds
  // the first one's helper instead of starting another.
  const auto held = co_await start_lock_.lock();
  if (auto helper = co_await reusable(udid)) co_return Watching{std::move(*helper), viewer_started(udid)};
  auto started = co_await start(udid);
  if (!started) co_return std::unexpected(std::move(started.error()));
  // Must precede viewer_started, which would otherwise count this viewer as borrowed and leave the
  // helper without an idle stop.
  add_owned(udid);
  co_return Watching{std::move(*started), viewer_started(udid)};
}

boost::asio::awaitable<void> SimulatorService::stop_stream(std::string udid) {
  // A helper that was not started here is left alone, and of two calls at once only one goes on to
  // the kill.
  if (!take_owned(udid)) co_return;
  co_await kill(udid);
}

base::env::Environment SimulatorService::child_environment() const {
  auto environment = settings_.child_environment ? settings_.child_environment() : pi::paths::child_environment();
  // Any TMPDIR already there is removed first, so the child sees one value, the folder that
  // reusable and start read from.
  std::erase_if(environment, [](const auto& entry) { return entry.first == "TMPDIR"; });
  environment.emplace_back("TMPDIR", settings_.helper_folder.string());
  return environment;
}

boost::asio::awaitable<std::optional<Helper>> SimulatorService::reusable(const std::string& udid) const {
  auto job = [folder = settings_.helper_folder, udid] { return read_state_file(folder, udid); };
  auto text = co_await base::async::run_blocking(std::move(job));
  if (!text || !*text) co_return std::nullopt;
  auto helper = Helper::parse(**text);
  // A state file can outlive its helper, so the description counts only once the helper answers.
  if (!helper || !co_await healthy(*helper)) co_return std::nullopt;
  co_return helper;
}

boost::asio::awaitable<std::expected<Helper, SimulatorError>> SimulatorService::start(const std::string& udid) const {
  // serve-sim makes the folder of its state files with the umask's mode; made first, it is owner-only.
  (void)store::files::create_private_directories(settings_.helper_folder / "serve-sim");
  // Named rather than temporaries inside co_await: g++ 12 destroys such temporaries twice.
  auto environment = child_environment();
  std::vector<std::string> arguments = {"--detach", "-q", udid};
  auto output = co_await run_serve_sim(std::move(environment), std::move(arguments), settings_.timings.serve_sim);
  if (!output) co_return std::unexpected(std::move(output.error()));
  auto helper = described(*output);
  // Output without a usable description is not yet a failure: the state file may hold it.
  if (!helper) {
    if (const auto text = read_state_file(settings_.helper_folder, udid)) helper = Helper::parse(*text);
  }
  if (!helper) {
    co_return std::unexpected(SimulatorError::unavailable("serve-sim did not start a stream: " +
                                                          std::string(base::text::trim_white_space(*output))));
  }
  // With ready_probes at 3, a helper that never answers costs three probes and three pauses before
  // the error.
  for (int probe = 0; probe < settings_.timings.ready_probes; ++probe) {
    if (co_await healthy(*helper)) co_return std::move(*helper);
    co_await base::async::sleep_for(settings_.timings.ready_pause);
  }
  co_return std::unexpected(SimulatorError::unavailable("The simulator stream did not become ready"));
}

boost::asio::awaitable<bool> SimulatorService::healthy(const Helper& helper) const {
  // No proxy, because the address is on this machine. Headers are enough, and the URL may be the
  // MJPEG stream itself, whose body does not end.
  const base::http::Client client(
      {.timeout = settings_.timings.probe, .redirects = {}, .system_proxy = false, .head_only = true});
  base::http::ClientRequest request{.url = helper.health_url(), .headers = {}};
  request.headers.push_back(base::http::user_agent_header());
  const auto answer = co_await client.get(std::move(request));
  co_return answer && answer->status >= 200 && answer->status <= 299;
}

// The outcome is dropped: both callers have already taken the helper out of owned_ and report
// nothing.
boost::asio::awaitable<void> SimulatorService::kill(const std::string& udid) const {
  auto environment = child_environment();
  std::vector<std::string> arguments = {"--kill", udid};
  (void)co_await run_serve_sim(std::move(environment), std::move(arguments), settings_.timings.serve_sim);
}

boost::asio::awaitable<void> SimulatorService::stop_when_idle(std::shared_ptr<SimulatorService> self, std::string udid,
                                                              std::uint64_t generation) {
  co_await base::async::sleep_for(self->settings_.timings.idle_stop);
  // Checked and removed under the start lock: a viewer that found the helper meanwhile has been
  // counted, and raised the generation, before the lock was free.
  const auto held = co_await self->start_lock_.lock();
  {
    const auto held_owned = base::sync::lock_or_abort(self->owned_lock_);
    const auto found = self->owned_.find(udid);
    // The generation catches a visit during the pause: a stop scheduled at 2 sees a viewer come
    // (3) and go (4), and although viewers is 0 again it leaves the helper to the stop scheduled
    // at 4.
    if (found == self->owned_.end() || found->second.viewers != 0 || found->second.generation != generation)
      co_return;
    self->owned_.erase(found);
  }
  // start_lock_ is still held, so ensure_stream waits for the kill and cannot pick up a helper
  // that is about to go.
  co_await self->kill(udid);
}

}  // namespace relay::simulator
