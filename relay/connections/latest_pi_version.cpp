/*
 * Answers with the newest published version from a one-slot cache, or fetches it and stores the
 * outcome. Failures are stored too, as an entry without a version, so they also hold back the next
 * request.
 */
#include "relay/connections/latest_pi_version.hpp"

#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/http/client.hpp"
#include "base/http/user_agent.hpp"
#include "base/json/parse.hpp"
#include "relay/connections/settings.hpp"
#include "relay/connections/version.hpp"

namespace relay::connections {

namespace {

// Only emptiness counts, so PI_OFFLINE=0 also switches the check off.
bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool fresh(const LatestVersionCache::Entry& entry, const Settings& settings) {
  const auto kept = entry.version ? settings.timings.version_fresh : settings.timings.no_version_fresh;
  // An entry whose age equals the limit is already stale.
  return settings.monotonic_clock() - entry.checked < kept;
}

boost::asio::awaitable<std::optional<std::string>> fetch(std::string url, const Settings& settings) {
  base::http::ClientOptions options;
  options.timeout = settings.timings.fetch;
  const base::http::Client client(std::move(options));
  base::http::ClientRequest request{.url = std::move(url), .headers = {}};
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back(base::http::user_agent_header());
  const auto answer = co_await client.get(std::move(request));
  // No answer, a status outside 200 to 299 and a body that is not JSON all end as none; the caller
  // cannot tell them apart.
  if (!answer || answer->status < 200 || answer->status > 299) co_return std::nullopt;
  const auto body = base::json::parse(answer->body);
  if (!body) co_return std::nullopt;
  co_return latest_version_of(*body);
}

}  // namespace

std::optional<LatestVersionCache::Entry> LatestVersionCache::read() {
  auto held = lock_.lock();
  if (!held) return std::nullopt;
  // Copied out under the lock, so the caller can use it while another check writes.
  return entry_;
}

void LatestVersionCache::write(Entry entry) {
  auto held = lock_.lock();
  if (held) entry_ = std::move(entry);
}

boost::asio::awaitable<std::optional<std::string>> latest_pi_version(std::optional<std::string> url,
                                                                     LatestVersionCache& cache,
                                                                     const Settings& settings) {
  if (set("PI_OFFLINE") || set("PI_SKIP_VERSION_CHECK") || !url) co_return std::nullopt;
  // A fresh failed check returns none here without a request.
  if (const auto entry = cache.read(); entry && fresh(*entry, settings)) co_return entry->version;
  auto version = co_await fetch(std::move(*url), settings);
  // The clock is read after the fetch, so a slow request does not shorten the entry's life.
  cache.write({settings.monotonic_clock(), version});
  co_return version;
}

}  // namespace relay::connections
