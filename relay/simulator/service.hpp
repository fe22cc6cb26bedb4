#pragma once
// The iOS Simulator panel's service. It keeps, by simulator udid, the running recordings, the stream
// helpers this relay started (owned, with their viewers) and the viewers of helpers it found running
// (borrowed), each map under its own short lock; helpers are started and stopped one at a time.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/async/mutex.hpp"
#include "base/sync/poisonable_mutex.hpp"
#include "relay/simulator/chrome.hpp"
#include "relay/simulator/error.hpp"
#include "relay/simulator/helper.hpp"
#include "relay/simulator/recording.hpp"
#include "relay/simulator/settings.hpp"

namespace relay::simulator {

// One open stream or input socket. It ends in the map it joined, whatever happened to the helper since.
struct Viewer {
  std::string udid;
  bool owned = false;
};

// A helper that answers, and the viewer counted for the caller before anyone could stop the helper.
struct Watching {
  Helper helper;
  Viewer viewer;
};

class SimulatorService : public std::enable_shared_from_this<SimulatorService> {
 public:
  explicit SimulatorService(Settings settings) : settings_(std::move(settings)) {}
  static std::shared_ptr<SimulatorService> create(Settings settings = {});

  const Settings& settings() const { return settings_; }

  void add_recording(const std::string& udid, std::shared_ptr<Recording> recording);
  std::vector<std::string> recording_udids() const;
  // Each running recording's start, by udid.
  std::map<std::string, std::int64_t> recordings() const;
  // Removes the recording; none when it is no longer kept.
  std::shared_ptr<Recording> take_recording(const std::string& udid);
  // Starts recording the device to the Desktop once the recorder says it records, and answers the
  // start (a running recording's own). A start given up meanwhile kills its recorder.
  boost::asio::awaitable<std::expected<std::int64_t, SimulatorError>> start_recording(std::string udid,
                                                                                     std::string device);
  // SIGINT, through the kill program, and the saved file: `not_recording` without a recording, and
  // `recording_lost` when the recorder would not end or left no file.
  boost::asio::awaitable<std::expected<std::filesystem::path, SimulatorError>> stop_recording(std::string udid);

  // The frame of a device type, built once (on the blocking pool) and kept, a failure too.
  boost::asio::awaitable<std::shared_ptr<const Chrome>> chrome(std::string device_type);

  // Keeps the counts of an entry already there.
  void add_owned(const std::string& udid, Owned helper = {});
  std::vector<std::string> owned_udids() const;
  std::optional<Owned> owned(const std::string& udid) const;
  std::optional<Owned> take_owned(const std::string& udid);
  // The viewers of a helper this relay did not start; 0 when it has none.
  std::uint64_t borrowed_viewers(const std::string& udid) const;

  // The device's helper, reused when its state file describes one that answers, else started, with the
  // caller counted as its viewer.
  boost::asio::awaitable<std::expected<Watching, SimulatorError>> ensure_stream(std::string udid);
  // Counts a viewer of the device's helper, owned or borrowed as the helper is now.
  Viewer viewer_started(const std::string& udid);
  // The last viewer of an owned helper leaving starts, on `executor`, a stop after the idle delay.
  void viewer_ended(const boost::asio::any_io_executor& executor, const Viewer& viewer);
  // Stops the device's helper when this relay started it, and waits for that; a borrowed one runs on.
  boost::asio::awaitable<void> stop_stream(std::string udid);

 private:
  // serve-sim's environment: the children's, with TMPDIR at the helper folder.
  base::env::Environment child_environment() const;
  boost::asio::awaitable<std::optional<Helper>> reusable(const std::string& udid) const;
  boost::asio::awaitable<std::expected<Helper, SimulatorError>> start(const std::string& udid) const;
  boost::asio::awaitable<bool> healthy(const Helper& helper) const;
  boost::asio::awaitable<void> kill(const std::string& udid) const;
  // Holds the service for as long as it waits.
  static boost::asio::awaitable<void> stop_when_idle(std::shared_ptr<SimulatorService> self, std::string udid,
                                                     std::uint64_t generation);

  const Settings settings_;
  mutable base::sync::PoisonableMutex chromes_lock_{"chromes"};
  // Under chromes_lock_; none: the frame of that device type could not be built.
  std::unordered_map<std::string, std::shared_ptr<const Chrome>> chromes_;
  mutable base::sync::PoisonableMutex recordings_lock_{"recordings"};
  std::unordered_map<std::string, std::shared_ptr<Recording>> recordings_;  // under recordings_lock_
  mutable base::sync::PoisonableMutex owned_lock_{"owned"};
  std::unordered_map<std::string, Owned> owned_;  // under owned_lock_
  mutable base::sync::PoisonableMutex borrowed_lock_{"borrowed"};
  std::unordered_map<std::string, std::uint64_t> borrowed_;  // under borrowed_lock_; never a count of 0
  // Held by whoever starts or reuses a helper, across its waits, and by the idle stop: helper starts
  // never overlap, and an idle stop cannot kill a helper between a viewer finding it and being counted.
  base::async::AsyncMutex start_lock_;
  // Held across a recording's start: a start that overlapped another finds its recording.
  base::async::AsyncMutex record_start_lock_;
};

}  // namespace relay::simulator
