#pragma once
// Everything that may call the relay with an access key: this Mac ("local"), the other Macs of the
// machine group ("paired") and browsers ("browser"). Only the SHA-256 digest of each key is kept, in
// devices.json and in memory; keys are checked by their digests in constant time. A store opened on
// an empty path lives in memory only.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/group.hpp"
#include "store/error.hpp"

namespace store {

using core::group::DeviceRecord;
using Clock = std::chrono::system_clock;

// A device as it may be shown: no digest, no issued flag.
struct DeviceView {
  std::string id;
  std::string name;
  std::string created;
  std::string last_seen;
  bool revoked = false;
  std::string kind;
  bool operator==(const DeviceView&) const = default;
};

struct IssuedKey {
  std::string key;  // the secret the device presents; shown once, never stored
  DeviceView device;
};

struct AuthenticatedDevice {
  std::string id;
  std::string name;
  bool operator==(const AuthenticatedDevice&) const = default;
};

class DeviceStore {
 public:
  // Loads devices.json (a missing file is an empty list) and adds the local record for `local_key`
  // when there is none, then saves. A file that cannot be decoded is kept aside, not overwritten, and
  // the store starts empty. Other read failures fail the open.
  static std::expected<std::shared_ptr<DeviceStore>, StoreError> open(const std::filesystem::path& path,
                                                                      std::string_view local_key,
                                                                      Clock::time_point now);

  // Calls that add or alter records change nothing when devices.json cannot be written.
  // Adds or replaces the record of another Mac, with the given key or a new one.
  std::expected<IssuedKey, StoreError> issue_peer(std::string_view machine_id, std::string_view name,
                                                  std::optional<std::string> key, Clock::time_point now);
  std::expected<IssuedKey, StoreError> issue_browser(std::string_view name, Clock::time_point now);
  // The active device holding this key; its last-seen time is refreshed at most once a minute.
  std::optional<AuthenticatedDevice> authenticate(std::string_view key, Clock::time_point now);

  bool is_active(std::string_view id) const;
  bool is_issued_peer(std::string_view machine_id) const;
  std::vector<DeviceView> list() const;

  // Renames the first record with the id; false when there is none.
  std::expected<bool, StoreError> rename(std::string_view id, std::string_view name);

  // Calls that take keys away fail closed: the change holds in memory at once, even when devices.json
  // cannot be written (the error is returned and logged), and the next save that works writes it.
  // Revokes the first record with the id; false when there is none or it is "local".
  std::expected<bool, StoreError> revoke(std::string_view id);
  std::expected<void, StoreError> revoke_kind(std::string_view kind);
  // Gives the local record the digest of `key`; the old key stops working.
  std::expected<void, StoreError> rotate_local_with(std::string_view key, Clock::time_point now);
  // Empties the digests of paired records that this store did not issue.
  std::expected<void, StoreError> disable_imported_peer_keys();
  std::expected<void, StoreError> save() const;

  // The list under the write lock, for callers that change it themselves; `save_locked` writes it.
  class Locked {
   public:
    std::vector<DeviceRecord>& records() { return store_.records_; }
    std::expected<void, StoreError> save_locked() const { return store_.save_locked(); }

   private:
    friend class DeviceStore;
    explicit Locked(DeviceStore& store) : store_(store), lock_(store.mutex_) {}
    DeviceStore& store_;
    std::unique_lock<std::shared_mutex> lock_;
  };
  Locked lock();

  DeviceStore(std::filesystem::path path, std::vector<DeviceRecord> records);

 private:
  std::expected<void, StoreError> save_locked() const;
  // For calls that add or alter records: a failed save puts `previous` back.
  std::expected<void, StoreError> save_or_restore_locked(std::vector<DeviceRecord> previous);
  std::expected<void, StoreError> save_revocation_locked() const;

  const std::filesystem::path path_;
  mutable std::shared_mutex mutex_;
  std::vector<DeviceRecord> records_;
};

namespace devices {

inline constexpr std::string_view kLocalId = "local";

DeviceView view(const DeviceRecord& record);
// "id", "name", "created", "lastSeen", "revoked", "kind", in that order.
nlohmann::ordered_json to_json(const DeviceView& view);
// The SHA-256 digest of the key as 64 lowercase hex digits.
std::string hash_key(std::string_view key);
// devices.json: {"devices": [...]}, indented by two spaces.
std::string file_text(const std::vector<DeviceRecord>& records);

}  // namespace devices
}  // namespace store
