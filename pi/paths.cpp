#include "pi/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <unistd.h>

#include "base/log.hpp"
#include "base/text/utf8.hpp"
#include "base/text/uuid.hpp"

extern char** environ;

namespace pi::paths {

namespace {

const char* const kSearchFolders[] = {
    "{home}/.local/bin", "{home}/.bun/bin", "{home}/go/bin", "/opt/homebrew/bin", "/usr/local/bin",
    "/usr/bin",          "/bin",            "/usr/sbin",     "/sbin",
};

std::string inherited_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr || !base::text::is_valid_utf8(path)) return {};
  return path;
}

[[noreturn]] void no_entropy(int error) {
  const std::string message =
      "could not retrieve random bytes for uuid: " + std::error_code(error, std::system_category()).message();
  const auto log = base::log::get("pi");
  log->critical("{}", message);
  log->flush();
  std::abort();
}

}  // namespace

std::filesystem::path home_directory() {
  const char* home = std::getenv("HOME");
  return home == nullptr ? std::filesystem::path("/") : std::filesystem::path(home);
}

std::string child_path(const std::filesystem::path& home, const std::string& inherited) {
  const std::string home_text = base::text::decode_utf8_lossy(home.native());
  std::string joined;
  for (const char* folder : kSearchFolders) {
    if (!joined.empty()) joined += ':';
    std::string entry = folder;
    if (const auto at = entry.find("{home}"); at != std::string::npos) entry.replace(at, 6, home_text);
    joined += entry;
  }
  if (!inherited.empty()) joined += ":" + inherited;
  return joined;
}

std::vector<std::pair<std::string, std::string>> child_environment() {
  std::vector<std::pair<std::string, std::string>> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    std::string name(*entry, static_cast<std::size_t>(equals - *entry));
    if (name == "PATH") continue;
    environment.emplace_back(std::move(name), std::string(equals + 1));
  }
  environment.emplace_back("PATH", child_path(home_directory(), inherited_path()));
  return environment;
}

std::string new_uuid() {
  base::text::Uuid bytes;
  if (::getentropy(bytes.data(), bytes.size()) != 0) no_entropy(errno);
  return base::text::write_uuid(base::text::as_uuid_v4(bytes));
}

}  // namespace pi::paths
