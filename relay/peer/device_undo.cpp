/*
 * Remembers one device record by its id and later undoes a change to it. The snapshot is a copy
 * made while the store is locked, so it does not depend on the list afterwards. An empty snapshot
 * means there was no such record, and that alone decides whether the undo revokes or overwrites.
 */
#include "relay/peer/device_undo.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace relay::peer {

DeviceUndo device_undo(store::DeviceStore& devices, std::string_view id) {
  auto locked = devices.lock();
  const auto& records = locked.records();
  const auto found = std::ranges::find_if(records, [&](const auto& record) { return record.id == id; });
  return {std::string(id), found == records.end() ? std::nullopt : std::optional(*found)};
}

void undo_device(store::DeviceStore& devices, const DeviceUndo& undo) {
  if (!undo.replaced) {
    if (auto revoked = devices.revoke(undo.id); !revoked) {
      base::log::get("relay")->warn("revoke the key of a failed join: {}", revoked.error().message());
    }
    return;
  }
  auto locked = devices.lock();
  auto& records = locked.records();
  const auto found = std::ranges::find_if(records, [&](const auto& record) { return record.id == undo.id; });
  // A record that has gone since the snapshot is not added again.
  if (found == records.end()) return;
  *found = *undo.replaced;
  // The list in memory is already put back here, so a failed save leaves only the file with the
  // newer key.
  if (auto saved = locked.save_locked(); !saved) {
    base::log::get("relay")->warn("devices.json keeps the key of a failed join: {}", saved.error().message());
  }
}

}  // namespace relay::peer
