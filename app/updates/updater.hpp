#pragma once
// The update check and installation, built anew from the settings each time (manifest.hpp has the
// manifest's form). Nothing is followed but the manifest's own addresses: no redirects. The package is
// installed only after its minisign signature and its trusted comment (which must name the offered
// version) verify with the configured public key.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

#include "app/updates/manifest.hpp"
#include "app/updates/settings.hpp"

namespace app::updates {

struct Offer {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;  // none when absent or only white space
  std::string url;
  std::string signature;  // the signature file's text
};

// Members version, currentVersion, notes (text or null) in that order.
std::string to_text(const Offer& offer);

// Nothing when the manifest offers no newer version.
boost::asio::awaitable<std::expected<std::optional<Offer>, std::string>> check(Settings settings);

// Downloads, verifies and installs the offered package over the executable.
boost::asio::awaitable<std::expected<void, std::string>> download_and_install(Settings settings, Offer offer);

}  // namespace app::updates
