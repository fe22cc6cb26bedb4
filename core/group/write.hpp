#pragma once
// The machine group and device records as JSON, members in declaration order, each with its own
// omissions: `local` only when true, the optional parts of a GroupState or MachineGroup only when
// not empty, `issued` only when true.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/group.hpp"

namespace core::group {

nlohmann::ordered_json to_json(const MachineConnection& connection);
nlohmann::ordered_json to_json(const JoinResponse& answer);
nlohmann::ordered_json to_json(const GroupState& state);
nlohmann::ordered_json to_json(const MachineGroup& group);
nlohmann::ordered_json to_json(const GroupCreation& creation);
nlohmann::ordered_json to_json(const DeviceRecord& device);

// group.json: the state indented by two spaces.
std::string group_file_text(const GroupState& state);

}  // namespace core::group
