#pragma once
// The newest published Pi, asked of Pi's latest-version endpoint and remembered in one slot for the
// relay's life: a version found is reused for hours, a failed check for minutes, so the panel reaches
// Pi's web host rarely and a host that refuses is not asked on every look at the panel.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "base/sync/poisonable_mutex.hpp"

namespace relay::connections {

struct Settings;

class LatestVersionCache {
 public:
  struct Entry {
    std::chrono::steady_clock::time_point checked;
    std::optional<std::string> version;  // none: the check failed or found none
  };

  // None when nothing was stored, or when an earlier holder broke the lock.
  std::optional<Entry> read();
  // Replaces the entry; a broken lock keeps nothing.
  void write(Entry entry);

 private:
  base::sync::PoisonableMutex lock_{"pi latest version"};
  std::optional<Entry> entry_;  // under lock_
};

// PI_OFFLINE or PI_SKIP_VERSION_CHECK set to a non-empty value, or no `url`: none, and the cache is
// left alone. Otherwise a fresh entry's result, or a new check stored with the time it was made. The
// lock is never held across the check, so two checks at once may both ask; the later one is kept.
boost::asio::awaitable<std::optional<std::string>> latest_pi_version(std::optional<std::string> url,
                                                                     LatestVersionCache& cache,
                                                                     const Settings& settings);

}  // namespace relay::connections
