#pragma once
// Issuing another Mac a key for a join replaces any device record under its machine id; when the
// join then fails, the store is put back as the join found it.
#include <optional>
#include <string>
#include <string_view>

#include "core/group.hpp"
#include "store/devices.hpp"

namespace relay::peer {

struct DeviceUndo {
  std::string id;
  std::optional<core::group::DeviceRecord> replaced;
};

// What to put back, read before the key is issued.
DeviceUndo device_undo(store::DeviceStore& devices, std::string_view id);
// The replaced record comes back; a record the join added is revoked. Failures are logged.
void undo_device(store::DeviceStore& devices, const DeviceUndo& undo);

}  // namespace relay::peer
