/*
 * Decides where items live and opens that place. choose_place looks for a Secret Service first and
 * falls back to a folder taken from the environment; open_items turns the Place into an Items
 * object, and log_place_once makes the same choice to report it. Without a usable data home the
 * Place is of kind files with an empty folder, which the other two functions test for.
 */
#include "mac/keychain/place.hpp"

#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/log.hpp"
#include "mac/keychain/file_items.hpp"
#include "mac/keychain/secret_service.hpp"

namespace mac::keychain {
namespace {

std::optional<std::string_view> variable(const base::env::Environment& environment, std::string_view name) {
  for (const auto& [key, value] : environment)
    if (key == name) return value;
  return std::nullopt;
}

// Only absolute paths: a relative one would put the secrets wherever the helper happens to run.
std::filesystem::path data_home(const base::env::Environment& environment) {
  if (auto data = variable(environment, "XDG_DATA_HOME"); data && data->starts_with('/')) return *data;
  // With XDG_DATA_HOME=data and HOME=/home/a the first is passed over as relative, and the result
  // is /home/a/.local/share.
  if (auto home = variable(environment, "HOME"); home && home->starts_with('/'))
    return std::filesystem::path(*home) / ".local/share";
  return {};
}

// Fails reads and removes too, so having no place shows as an error, where FileItems takes ENOENT
// for an absent item.
class NoItems : public Items {
 public:
  std::expected<std::optional<std::string>, int> read(std::string_view) override { return std::unexpected(ENOENT); }
  std::expected<void, int> write(std::string_view, std::string_view) override { return std::unexpected(ENOENT); }
  std::expected<void, int> remove(std::string_view) override { return std::unexpected(ENOENT); }
};

}  // namespace

Place choose_place(const base::env::Environment& environment) {
  // The probe comes last in the condition, as it loads a library and connects to the bus.
  if (auto bus = variable(environment, "DBUS_SESSION_BUS_ADDRESS"); bus && !bus->empty() && secret_service_offered(*bus))
    return {Place::Kind::secret_service, {}};
  const auto home = data_home(environment);
  // An empty home stays empty; appending to it would give the relative path pelorin sh/keychain.
  return {Place::Kind::files, home.empty() ? home : home / "pelorin sh" / "keychain"};
}

std::unique_ptr<Items> open_items(const Place& place) {
  if (place.kind == Place::Kind::secret_service) return std::make_unique<SecretServiceItems>();
  if (place.folder.empty()) return std::make_unique<NoItems>();
  return std::make_unique<FileItems>(place.folder);
}

void log_place_once(const base::env::Environment& environment) {
  static std::once_flag logged;
  // The bus is thereby probed once for the log; a later call with another environment logs
  // nothing.
  std::call_once(logged, [&] {
    const auto place = choose_place(environment);
    const auto log = base::log::get("keychain");
    if (place.kind == Place::Kind::secret_service) {
      log->info("keychain items are kept in the Secret Service of the session bus");
    } else if (place.folder.empty()) {
      log->warn("keychain items have no place: no Secret Service on the session bus and no data home");
    } else {
      log->warn("keychain items are kept in owner-only files in {}: no Secret Service on the session bus",
                place.folder.string());
    }
  });
}

}  // namespace mac::keychain
