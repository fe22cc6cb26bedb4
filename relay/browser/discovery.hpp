#pragma once
// What needs no running browser: finding an installed Chromium-family browser, and reading a browser's
// major version and product name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace relay::browser {

// The parts of the environment the search reads.
struct SearchEnvironment {
  std::optional<std::string> browser_path;   // PELORIN_BROWSER_PATH, which goes before everything else
  std::optional<std::filesystem::path> home;  // HOME, for the user's own Applications and caches
  std::optional<std::string> path;            // PATH

  static SearchEnvironment current();
};

// The first regular file (links followed) among: PELORIN_BROWSER_PATH; the Google Chrome bundle; Chrome
// for Testing in the Playwright cache, newest build first; the Chromium, Microsoft Edge and Brave
// bundles; then, for Linux, chromium, google-chrome, google-chrome-stable, microsoft-edge and
// brave-browser on PATH.
std::optional<std::filesystem::path> find_browser(const SearchEnvironment& environment);
std::optional<std::filesystem::path> find_browser();

// "<app>.app/Contents/MacOS/<exe>" in /Applications, then in the home folder's Applications.
std::optional<std::filesystem::path> app_executable(const std::optional<std::filesystem::path>& home,
                                                    std::string_view app, std::string_view exe);

// The entries named "chromium-<build number>" of the Playwright cache folder, in listing order.
std::vector<std::pair<std::uint32_t, std::filesystem::path>> playwright_builds(const std::filesystem::path& cache);

// The "product" of a Browser.getVersion result with "HeadlessChrome" written as "Chrome"; "Chrome"
// when there is none.
std::string product_name(const nlohmann::json& version);

// The major version in a browser's --version output: the first word whose part before its first "."
// is a number decides, and it counts only from 100 on.
std::optional<std::uint32_t> major_version(std::string_view output);

}  // namespace relay::browser
