/*
 * Looks for an installed browser by testing candidate paths in a fixed order of preference, and
 * reads names and version numbers out of what a browser reports. The search takes its environment
 * as a value, so the same environment and the same files give the same result; the overload
 * without arguments fills that value from the process. A candidate that is missing or can't be
 * examined counts as not found, and the search moves on to the next. One strict number parser
 * serves both the cache folder names and the version output.
 */
#include "relay/browser/discovery.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/env/home.hpp"
#include "base/env/search_path.hpp"
#include "base/text/utf8.hpp"

namespace relay::browser {

namespace fs = std::filesystem;

namespace {

// Programs of the browsers this system drives, as Linux distributions name them on the search path.
constexpr std::string_view kPathNames[] = {"chromium", "google-chrome", "google-chrome-stable", "microsoft-edge",
                                           "brave-browser"};
constexpr std::string_view kTestingSubfolders[] = {"chrome-mac-arm64", "chrome-mac", "chrome-mac-x64"};

// The error_code overload turns a missing path or a denied folder into false, where the other
// overload would throw and end the search.
bool regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Digits with an optional leading "+", nothing else, no overflow.
template <class Number>
std::optional<Number> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Checked before from_chars, which would stop quietly at the first other character. "+12" passes
  // as 12, while "+", "++12" and "12a" are refused.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  Number value{};
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 4294967296 does not fit 32 bits and gives nothing rather than
  // a wrapped value.
  if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::optional<fs::path> playwright_testing_build(const fs::path& home) {
  auto builds = playwright_builds(home / "Library/Caches/ms-playwright");
  // Sorted by number, not by name, so 1200 comes before 999. Folders with equal numbers keep their
  // listing order.
  std::ranges::stable_sort(builds, std::ranges::greater{}, &std::pair<std::uint32_t, fs::path>::first);
  for (const auto& [number, folder] : builds) {
    for (const auto subfolder : kTestingSubfolders) {
      const auto candidate = folder / subfolder / "Google Chrome for Testing.app/Contents/MacOS/Google Chrome for Testing";
      if (regular_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

// Copies the value, because the pointer from getenv may be invalidated by a later change to the
// environment. A variable set to nothing gives an empty string, not nullopt.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

SearchEnvironment SearchEnvironment::current() {
  return {variable("PELORIN_BROWSER_PATH"), base::env::home_directory(), variable("PATH")};
}

std::optional<fs::path> app_executable(const std::optional<fs::path>& home, std::string_view app, std::string_view exe) {
  const fs::path relative = std::string(app) + ".app/Contents/MacOS/" + std::string(exe);
  if (const auto system = fs::path("/Applications") / relative; regular_file(system)) return system;
  if (home) {
    if (const auto own = *home / "Applications" / relative; regular_file(own)) return own;
  }
  return std::nullopt;
}

std::vector<std::pair<std::uint32_t, fs::path>> playwright_builds(const fs::path& cache) {
  constexpr std::string_view kPrefix = "chromium-";
  std::vector<std::pair<std::uint32_t, fs::path>> builds;
  std::error_code error;
  fs::directory_iterator entries(cache, error);
  // A cache folder that doesn't exist or can't be opened is the same as one without builds.
  if (error) return builds;
  for (const auto& entry : entries) {
    const auto name = base::text::decode_utf8_lossy(entry.path().filename().string());
    if (!name.starts_with(kPrefix)) continue;
    // The whole rest of the name must be a number: "chromium-1200" is listed as 1200,
    // "chromium-1200-old" is passed over.
    if (const auto number = decimal<std::uint32_t>(std::string_view(name).substr(kPrefix.size())))
      builds.emplace_back(*number, entry.path());
  }
  return builds;
}

std::optional<fs::path> find_browser(const SearchEnvironment& environment) {
  // A path that names no regular file is not an error; the search goes on as if the variable were
  // unset.
  if (environment.browser_path && regular_file(*environment.browser_path)) return fs::path(*environment.browser_path);
  if (auto found = app_executable(environment.home, "Google Chrome", "Google Chrome")) return found;
  if (environment.home) {
    if (auto found = playwright_testing_build(*environment.home)) return found;
  }
  for (const auto* app : {"Chromium", "Microsoft Edge", "Brave Browser"}) {
    if (auto found = app_executable(environment.home, app, app)) return found;
  }
  if (environment.path) {
    for (const auto name : kPathNames) {
      if (auto found = base::env::find_executable(name, *environment.path)) return found;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_browser() { return find_browser(SearchEnvironment::current()); }

std::string product_name(const nlohmann::json& version) {
  std::string product = "Chrome";
  if (version.is_object()) {
    if (const auto found = version.find("product"); found != version.end() && found->is_string())
      product = found->get<std::string>();
  }
  constexpr std::string_view kHeadless = "HeadlessChrome";
  // Each search resumes 6 characters on, just past the "Chrome" written in, so the loop always
  // moves forward. "HeadlessChrome/156.0" becomes "Chrome/156.0".
  for (auto at = product.find(kHeadless); at != std::string::npos; at = product.find(kHeadless, at + 6))
    product.replace(at, kHeadless.size(), "Chrome");
  return product;
}

std::optional<std::uint32_t> major_version(std::string_view output) {
  while (!output.empty()) {
    const auto start = std::ranges::find_if_not(output, ascii_space) - output.begin();
    output.remove_prefix(static_cast<std::size_t>(start));
    if (output.empty()) break;
    const auto length = static_cast<std::size_t>(std::ranges::find_if(output, ascii_space) - output.begin());
    const auto word = output.substr(0, length);
    output.remove_prefix(length);
    // In "Google Chrome 156.0.8078.159" the first two words are no numbers and are skipped, then
    // "156" is read from the third. A word without a dot is tested whole.
    if (const auto number = decimal<std::uint32_t>(word.substr(0, word.find('.')))) {
      // The first number settles the result either way: with "12.3 156.0" the 12 gives nothing and
      // 156 is never looked at.
      if (*number >= 100) return number;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace relay::browser
