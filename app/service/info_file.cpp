/*
 * Describes the running service as one JSON object and writes it straight into the target file,
 * returning the system's error text on failure. The descriptor closes itself on every return path.
 */
#include "app/service/info_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/fs/unique_fd.hpp"
#include "base/os_error.hpp"

namespace app::service {

std::string info_text(const ServiceInfo& info) {
  const nlohmann::json document = {
      {"executable", info.executable.string()}, {"pid", info.pid},
      {"port", info.port},                      {"protocol", kServiceProtocol},
      {"service", kServiceName},                {"socket", info.socket.string()},
      {"version", kServiceVersion},
  };
  // An indent of -1 keeps the text on one line. Path bytes that are not valid UTF-8 are replaced,
  // where the default handler would throw.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> write_info_file(const std::filesystem::path& path, const ServiceInfo& info) {
  base::fs::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(base::last_os_error_text());
  // The mode given to open counts only for a new file, so an existing one is narrowed here, before
  // any content is written.
  if (::fchmod(file.get(), 0600) != 0) return std::unexpected(base::last_os_error_text());
  const std::string text = info_text(info);
  std::string_view rest = text;
  // A write may take only part: with 150 of 200 bytes written, the next round sends the remaining
  // 50. An interrupted call is repeated from the same place.
  while (!rest.empty()) {
    const auto written = ::write(file.get(), rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::last_os_error_text());
    }
    rest.remove_prefix(std::size_t(written));
  }
  return {};
}

}  // namespace app::service
