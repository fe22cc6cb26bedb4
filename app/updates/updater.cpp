/*
 * Fetches the manifest, turns it into an offer when its version is newer, and on a second call
 * downloads, verifies and installs the offered package. The two public coroutines share no state:
 * the offer carries the URL and the decoded signature from one to the other, and the caller hands
 * in the settings each time. Errors are texts that travel up unchanged or gain a prefix naming the
 * request that failed. The package stays in memory until its signature and version have been
 * accepted, and only then touches the disk.
 */
#include "app/updates/updater.hpp"

#include <nlohmann/json.hpp>

#include "app/service/paths.hpp"
#include "app/updates/minisign.hpp"
#include "app/updates/replace_executable.hpp"
#include "app/updates/version.hpp"
#include "base/async/blocking.hpp"
#include "base/http/client.hpp"
#include "base/http/reason_phrase.hpp"
#include "base/json/write.hpp"
#include "base/text/base64.hpp"
#include "base/text/white_space.hpp"
#include "base/try.hpp"

namespace app::updates {
namespace {

// Upper bounds for the response bodies: 1 MiB for a manifest and 1 GiB for a package, which is
// held in memory as a whole.
constexpr std::size_t kManifestLimit = 1024 * 1024;
constexpr std::size_t kPackageLimit = 1024 * 1024 * 1024;

// Both settings must be present; one alone counts as no source. The key is encoded twice: the
// setting is Base64 of the key file's text, and that text has a Base64 key line of its own.
std::expected<minisign::PublicKey, std::string> configured_key(const Settings& settings) {
  if (settings.manifest_url.empty() || settings.public_key.empty()) return std::unexpected(std::string(kNoSource));
  const auto file = base::base64::decode(settings.public_key);
  if (!file) return std::unexpected(std::string("the update public key is invalid"));
  return minisign::read_public_key(*file);
}

// A client of its own per exchange, with the settings' limit, following no redirect.
boost::asio::awaitable<std::expected<base::http::ClientResponse, std::string>> fetch(const Settings& settings, std::string url,
                                                                                    std::size_t limit) {
  const base::http::Client client({.timeout = settings.request_limit, .body_limit = limit, .redirects = {}});
  // Named: g++ 12 destroys a braced temporary inside a co_await twice.
  base::http::ClientRequest request{.url = std::move(url), .headers = {}};
  auto response = co_await client.get(std::move(request));
  // Only a failed exchange is an error here. A response with any status is passed on, and the
  // callers test for 200 to 299.
  if (!response) co_return std::unexpected(std::move(response.error().message));
  co_return std::move(*response);
}

// There are three outcomes: an error, an empty optional for an equal or older version, or an
// offer. With 0.8.58 running, a manifest for 0.8.58 gives the empty one, and its signature is not
// even decoded.
std::expected<std::optional<Offer>, std::string> offer_of(const Settings& settings, const std::string& text) {
  auto manifest = TRY(read_manifest(text));
  const auto newer = is_newer(manifest.version, settings.current_version);
  if (!newer) return std::unexpected("the update manifest's version " + manifest.version + " is not a version");
  if (!*newer) return std::nullopt;
  auto signature = base::base64::decode(manifest.signature);
  if (!signature) return std::unexpected(std::string("the update manifest's signature is not Base64"));
  if (manifest.notes && base::text::trim_white_space(*manifest.notes).empty()) manifest.notes.reset();
  return Offer{.version = std::move(manifest.version),
               .current_version = settings.current_version,
               .notes = std::move(manifest.notes),
               .url = std::move(manifest.url),
               .signature = std::move(*signature)};
}

// The order matters: the comment can be searched for the version only after verify() has returned
// it, and the file is replaced only after both tests. The key is read again from the settings, so
// an installation does not depend on an earlier check().
std::expected<void, std::string> verify_and_install(const Settings& settings, const Offer& offer, const std::string& package) {
  const auto key = TRY(configured_key(settings));
  const auto comment = TRY(minisign::verify(key, package, offer.signature));
  if (!names_version(comment, offer.version)) {
    return std::unexpected("the update's signed version is not " + offer.version);
  }
  auto executable = settings.executable;
  // Looked up only when the settings name no executable.
  if (executable.empty()) executable = TRY(service::current_executable());
  return replace_executable(executable, package);
}

}  // namespace

std::string to_text(const Offer& offer) {
  // The ordered JSON type keeps the members as written here; the plain one would sort them by
  // name. A default-constructed value is JSON null.
  const nlohmann::ordered_json answer = {{"version", offer.version},
                                         {"currentVersion", offer.current_version},
                                         {"notes", offer.notes ? nlohmann::ordered_json(*offer.notes) : nlohmann::ordered_json()}};
  return base::json::dump(answer);
}

boost::asio::awaitable<std::expected<std::optional<Offer>, std::string>> check(Settings settings) {
  // Tested before the request, so that a build without a source or with an unreadable key contacts
  // no server.
  if (auto key = configured_key(settings); !key) co_return std::unexpected(std::move(key.error()));
  auto response = co_await fetch(settings, settings.manifest_url, kManifestLimit);
  if (!response) co_return std::unexpected("Could not fetch the update manifest: " + response.error());
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected("Update manifest request failed with status: " + base::http::status_text(response->status));
  }
  co_return offer_of(settings, response->body);
}

boost::asio::awaitable<std::expected<void, std::string>> download_and_install(Settings settings, Offer offer) {
  auto response = co_await fetch(settings, offer.url, kPackageLimit);
  if (!response) co_return std::unexpected("Could not download the update: " + response.error());
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected("Download request failed with status: " + base::http::status_text(response->status));
  }
  // Hashing and disk writes would hold up the coroutine's thread. The captures are references into
  // this coroutine's frame, which stays alive while it is suspended here.
  auto installed = co_await base::async::run_blocking(
      [&settings, &offer, &response] { return verify_and_install(settings, offer, response->body); });
  // Two layers of failure: this one is about running the task at all, the inner result is what
  // verify_and_install returned.
  if (!installed) co_return std::unexpected(std::move(installed.error().message));
  co_return std::move(*installed);
}

}  // namespace app::updates
