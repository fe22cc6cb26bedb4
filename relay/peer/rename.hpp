#pragma once
// Renaming a machine of the group as this Mac shows it.
#include <expected>
#include <string_view>

#include "core/group.hpp"
#include "relay/error.hpp"
#include "store/devices.hpp"
#include "store/error.hpp"
#include "store/group.hpp"

namespace relay::peer {

// Renames the machine in the group, then gives the matching device record the name now shown for
// that peer (a failure of that second step is ignored). 404 "machine not found" for an unknown ID.
std::expected<core::group::MachineGroup, ApiError> rename_machine(store::GroupStore& group,
                                                                  store::DeviceStore& devices,
                                                                  std::string_view machine_id, std::string_view name);

// A refusal of the group's own rules is the caller's fault (400, its text); any other store failure,
// storage above all, is this Mac's (500, its text).
ApiError group_failure(const store::StoreError& error);

}  // namespace relay::peer
