/*
 * Keeps the device records in memory and mirrors them to devices.json, rewriting the whole file at
 * each save. Opening loads the list, adds the local record if needed and saves; later calls take
 * the one mutex, work on records_ and write through save_locked, which expects the lock to be held
 * already. Issuing and renaming copy the list first and undo themselves when the write fails,
 * while revoking and rotating keep their change in memory regardless. A presented key is hashed
 * and compared with the stored digests, so the plain key leaves the store just once, in the answer
 * of the issuing call.
 */
#include "store/devices.hpp"

#include <nlohmann/json.hpp>

#include "base/crypto/random.hpp"
#include "base/crypto/same_secret.hpp"
#include "base/crypto/sha256.hpp"
#include "base/fs/read_file.hpp"
#include "base/json/write.hpp"
#include "base/log.hpp"
#include "base/time/rfc3339.hpp"
#include "base/try.hpp"
#include "core/group/read.hpp"
#include "core/group/write.hpp"
#include "store/atomic.hpp"
#include "store/damaged.hpp"
#include "store/save_or_restore.hpp"
#include "store/files.hpp"

namespace store {
// devices.json as a whole.
struct DeviceFile {
  std::vector<DeviceRecord> devices;
};
}  // namespace store

// A specialisation must be declared in an enclosing namespace and before its first use, so
// namespace store is closed here and reopened ahead of load_records.
template <>
struct core::read::RecordTraits<store::DeviceFile> {
  static constexpr std::string_view name = "DeviceFile";
  static constexpr auto members = std::tuple{defaulted("devices", &store::DeviceFile::devices)};
};

namespace store {
namespace {

// 24 random bytes become 48 hex digits; the 16 bytes of a browser id become 32.
constexpr std::size_t kKeyBytes = 24;
constexpr std::size_t kBrowserIdBytes = 16;
// A device that calls continuously causes at most one write of its last-seen time per this interval.
constexpr auto kLastSeenInterval = std::chrono::seconds(60);

std::string timestamp(Clock::time_point now) { return base::time::format_rfc3339_nanos(now); }

// A failure is reported as an access key error even when the bytes were meant for a browser id.
std::expected<std::string, StoreError> random_hex(std::size_t bytes) {
  auto hex = base::crypto::random_hex(bytes);
  if (!hex) return std::unexpected(StoreError::AccessKey{hex.error().message()});
  return std::move(*hex);
}


// A time that cannot be parsed or lies in the future counts as stale, so a bad value or a clock
// set back is repaired at the next call instead of blocking refreshes. The bound is inclusive:
// seen at 12:00:00, a device is fresh at 12:00:59 and stale at 12:01:00.
bool last_seen_is_stale(const std::string& last_seen, Clock::time_point now) {
  const auto seen = base::time::parse_rfc3339(last_seen);
  return !seen || *seen > now || now - *seen >= kLastSeenInterval;
}

// Takes the plain key but keeps its digest alone. Setting `issued` marks the record as made by
// this store, which is_issued_peer requires and disable_imported_peer_keys spares.
DeviceRecord new_record(std::string id, std::string name, std::string_view key, std::string kind,
                        Clock::time_point now) {
  const std::string when = timestamp(now);
  return {.id = std::move(id),
          .name = std::move(name),
          .created = when,
          .last_seen = when,
          .hash = devices::hash_key(key),
          .revoked = false,
          .kind = std::move(kind),
          .issued = true};
}

// The records of devices.json; a file that cannot be decoded is moved aside so that its pairings can
// still be recovered, and the store starts without them.
std::expected<std::vector<DeviceRecord>, StoreError> load_records(const std::filesystem::path& path,
                                                                  Clock::time_point now) {
  // An empty path means a store in memory; save_locked makes the same test, so nothing is read or
  // written.
  if (path.empty()) return std::vector<DeviceRecord>{};
  const auto bytes = base::fs::read_file(path);
  if (!bytes) {
    // A missing file is a normal first start. Other failures must stop the open, because its save
    // would otherwise replace a file whose pairings still exist.
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::vector<DeviceRecord>{};
    return std::unexpected(StoreError::io("read devices", path, bytes.error()));
  }
  auto file = core::read::from_text<DeviceFile>(*bytes);
  if (file) return std::move(file->devices);
  const auto log = base::log::get("store");
  // The damaged file has to be moved before this returns, since open then saves to the same path.
  auto aside = damaged::set_aside(path, now);
  if (!aside) {
    // Writing over the file would lose every pairing in it: refuse instead.
    return std::unexpected(aside.error());
  }
  log->warn("devices.json could not be read ({}); kept it as {} and started without its devices",
            file.error().message, files::path_text(*aside));
  return std::vector<DeviceRecord>{};
}

}  // namespace

// The same key gives the same digest each time, so authenticate can hash the presented key once
// and compare the result with the records.
std::string devices::hash_key(std::string_view key) {
  return base::crypto::sha256_hex(key);
}

// The values are matched by position, and most are strings, so an order that differs from
// DeviceView's fields would still compile.
DeviceView devices::view(const DeviceRecord& record) {
  return {record.id, record.name, record.created, record.last_seen, record.revoked, record.kind};
}

nlohmann::ordered_json devices::to_json(const DeviceView& view) {
  return {{"id", view.id},           {"name", view.name},       {"created", view.created},
          {"lastSeen", view.last_seen}, {"revoked", view.revoked}, {"kind", view.kind}};
}

std::string devices::file_text(const std::vector<DeviceRecord>& records) {
  // Made an array explicitly, so that an empty list is written as [] and not as null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& record : records) list.push_back(core::group::to_json(record));
  return base::json::dump_indented(nlohmann::ordered_json{{"devices", std::move(list)}});
}

DeviceStore::DeviceStore(std::filesystem::path path, std::vector<DeviceRecord> records)
    : path_(std::move(path)), records_(std::move(records)) {}

std::expected<std::shared_ptr<DeviceStore>, StoreError> DeviceStore::open(const std::filesystem::path& path,
                                                                          std::string_view local_key,
                                                                          Clock::time_point now) {
  auto records = TRY(load_records(path, now));
  // An existing local record keeps its digest, even when `local_key` differs; changing it is the
  // work of rotate_local_with.
  const bool has_local = std::any_of(records.begin(), records.end(), [](const auto& r) { return r.id == devices::kLocalId; });
  if (!local_key.empty() && !has_local) {
    records.push_back(new_record(std::string(devices::kLocalId), "This Mac", local_key, "local", now));
  }
  auto store = std::make_shared<DeviceStore>(path, std::move(records));
  // Saves even when nothing was added, so a place that cannot be written shows up at the open and
  // not at the first pairing.
  TRY(store->save());
  return store;
}

// The caller holds the mutex; a shared lock is enough, as the list is merely read.
std::expected<void, StoreError> DeviceStore::save_locked() const {
  if (path_.empty()) return {};
  const std::string text = devices::file_text(records_);
  // A bare file name has an empty parent path and needs no folder made.
  if (const auto folder = path_.parent_path(); !folder.empty()) {
    if (auto made = files::create_private_directories(folder); !made) {
      return std::unexpected(StoreError::io("create devices directory", folder, made.error()));
    }
  }
  // Replaced atomically: a crash while writing must not lose every pairing.
  return atomic::write_atomic(path_, text, ".devices-", ".json", "write devices");
}

// `previous` must be copied before the first change and under the same lock, or the restore would
// bring back the wrong list.
std::expected<void, StoreError> DeviceStore::save_or_restore_locked(std::vector<DeviceRecord> previous) {
  return store::save_or_restore(records_, std::move(previous), [&] { return save_locked(); });
}

// No earlier list is taken here, because putting it back would make a revoked key work again.
std::expected<void, StoreError> DeviceStore::save_revocation_locked() const {
  auto saved = save_locked();
  if (!saved) {
    base::log::get("store")->error("a revocation holds in memory but devices.json could not be written: {}",
                                   saved.error().message());
  }
  return saved;
}

// Takes the lock itself, so a caller that holds a Locked must use that object's save_locked: the
// mutex is not recursive.
std::expected<void, StoreError> DeviceStore::save() const {
  std::shared_lock lock(mutex_);
  return save_locked();
}

// The mutex stays held until the returned object is destroyed; until then the same thread must not
// call the store's own locking methods.
DeviceStore::Locked DeviceStore::lock() { return Locked(*this); }

std::expected<IssuedKey, StoreError> DeviceStore::issue_peer(std::string_view machine_id, std::string_view name,
                                                             std::optional<std::string> key, Clock::time_point now) {
  if (machine_id.empty() || machine_id == devices::kLocalId) {
    return std::unexpected(StoreError::Pairing{"machine ID is reserved"});
  }
  // The key is made before the lock is taken, so a failure leaves the list untouched and other
  // callers do not wait for it.
  const std::string peer_key = key ? std::move(*key) : TRY(random_hex(kKeyBytes));
  DeviceRecord record = new_record(std::string(machine_id), std::string(name), peer_key, "paired", now);

  std::unique_lock lock(mutex_);
  auto previous = records_;
  const auto existing = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.id == machine_id; });
  if (existing == records_.end()) {
    records_.push_back(record);
  } else {
    // A browser's record with this id is not overwritten by a pairing.
    if (existing->kind != "paired") return std::unexpected(StoreError::Pairing{"machine ID is already in use"});
    // An active record issued here blocks a second pairing. A revoked one, or one not issued here,
    // is replaced whole, with a new digest and creation time.
    if (existing->issued && !existing->revoked) return std::unexpected(StoreError::Pairing{"machine ID is already paired"});
    *existing = record;
  }
  TRY(save_or_restore_locked(std::move(previous)));
  return IssuedKey{peer_key, devices::view(record)};
}

// Adds a record each time, so two browsers of the same name stay separate devices. The id is not
// looked up first: with 16 random bytes a repeat is not a practical concern.
std::expected<IssuedKey, StoreError> DeviceStore::issue_browser(std::string_view name, Clock::time_point now) {
  const std::string key = TRY(random_hex(kKeyBytes));
  std::string id = TRY(random_hex(kBrowserIdBytes));
  DeviceRecord record = new_record(std::move(id), std::string(name), key, "browser", now);
  std::unique_lock lock(mutex_);
  auto previous = records_;
  records_.push_back(record);
  TRY(save_or_restore_locked(std::move(previous)));
  return IssuedKey{key, devices::view(record)};
}

std::optional<AuthenticatedDevice> DeviceStore::authenticate(std::string_view key, Clock::time_point now) {
  const std::string digest = devices::hash_key(key);
  // The write lock is needed from the start, as a match may change last_seen.
  std::unique_lock lock(mutex_);
  for (auto& record : records_) {
    // Revoked records and those with an emptied digest are passed over before the comparison.
    if (record.revoked || record.hash.empty() || !base::crypto::same_secret(record.hash, digest)) continue;
    if (last_seen_is_stale(record.last_seen, now)) {
      record.last_seen = timestamp(now);
      // A failed write only delays the refresh on disk; the device is still who it claims to be.
      (void)save_locked();
    }
    return AuthenticatedDevice{record.id, record.name};
  }
  return std::nullopt;
}

// An unknown id and a revoked one give the same answer, false.
bool DeviceStore::is_active(std::string_view id) const {
  std::shared_lock lock(mutex_);
  return std::any_of(records_.begin(), records_.end(), [&](const auto& r) { return r.id == id && !r.revoked; });
}

// An active paired record that came from elsewhere, with `issued` false, does not count.
bool DeviceStore::is_issued_peer(std::string_view machine_id) const {
  std::shared_lock lock(mutex_);
  return std::any_of(records_.begin(), records_.end(), [&](const auto& r) {
    return r.id == machine_id && r.kind == "paired" && r.issued && !r.revoked;
  });
}

// Answers copies in list order, usable without the lock; revoked devices are included with their
// flag set.
std::vector<DeviceView> DeviceStore::list() const {
  std::shared_lock lock(mutex_);
  std::vector<DeviceView> views;
  for (const auto& record : records_) views.push_back(devices::view(record));
  return views;
}

std::expected<bool, StoreError> DeviceStore::rename(std::string_view id, std::string_view name) {
  std::unique_lock lock(mutex_);
  const auto found = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.id == id; });
  if (found == records_.end()) return false;
  // An unchanged name succeeds without a write.
  if (found->name == name) return true;
  auto previous = records_;
  found->name = std::string(name);
  TRY(save_or_restore_locked(std::move(previous)));
  return true;
}

std::expected<bool, StoreError> DeviceStore::revoke(std::string_view id) {
  std::unique_lock lock(mutex_);
  if (id == devices::kLocalId) return false;
  const auto found = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.id == id; });
  if (found == records_.end()) return false;
  // A record already revoked is saved again and answers true, which gives an earlier failed write
  // another try.
  found->revoked = true;
  TRY(save_revocation_locked());
  return true;
}

// Marks all matching records first and saves once. It also writes when none matched.
std::expected<void, StoreError> DeviceStore::revoke_kind(std::string_view kind) {
  std::unique_lock lock(mutex_);
  for (auto& record : records_) {
    if (record.kind == kind) record.revoked = true;
  }
  return save_revocation_locked();
}

std::expected<void, StoreError> DeviceStore::rotate_local_with(std::string_view key, Clock::time_point now) {
  const std::string digest = devices::hash_key(key);
  std::unique_lock lock(mutex_);
  const auto local = std::find_if(records_.begin(), records_.end(), [](const auto& r) { return r.id == devices::kLocalId; });
  if (local == records_.end()) return std::unexpected(StoreError::AccessKey{"local device missing"});
  // Overwriting the digest is what ends the old key. The `revoked` flag is left alone, so rotating
  // does not reactivate a revoked record.
  local->hash = digest;
  local->last_seen = timestamp(now);
  return save_revocation_locked();
}

std::expected<void, StoreError> DeviceStore::disable_imported_peer_keys() {
  std::unique_lock lock(mutex_);
  bool changed = false;
  for (auto& record : records_) {
    // The records stay listed and keep their `revoked` flag, but no key matches them any more.
    // Skipping empty digests means a second run finds nothing to change and writes nothing.
    if (record.kind == "paired" && !record.issued && !record.hash.empty()) {
      record.hash.clear();
      changed = true;
    }
  }
  if (!changed) return {};
  return save_revocation_locked();
}

}  // namespace store
