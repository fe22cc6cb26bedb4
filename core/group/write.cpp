/*
 * Turns the group and device records into JSON and the group state into the text of its file. The
 * to_json overloads build on each other: a GroupCreation writes its MachineGroup, which writes its
 * machines through list. ordered_json keeps the order of insertion, so the order of the statements
 * is the order of the output. What is left out here must be defaulted in core/group/read.hpp, or
 * the record could not be read back.
 */
#include "core/group/write.hpp"

#include <nlohmann/json.hpp>

#include "base/json/write.hpp"

namespace core::group {
namespace {

using nlohmann::ordered_json;

ordered_json list(const std::vector<MachineConnection>& machines) {
  ordered_json out = ordered_json::array();
  for (const auto& machine : machines) out.push_back(to_json(machine));
  return out;
}

// Maps are written in ascending key order, which std::map already holds.
ordered_json map(const std::map<std::string, std::string>& entries) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : entries) out[key] = value;
  return out;
}

// For text; the four-argument overload below serves lists and maps.
void put_if_not_empty(ordered_json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

// Container is deduced from both the value and the writer, so a writer for another type does not
// compile.
template <class Container>
void put_if_not_empty(ordered_json& out, const char* key, const Container& value, ordered_json (*write)(const Container&)) {
  if (!value.empty()) out[key] = write(value);
}

// The parentheses matter: with braces, nlohmann's initializer-list constructor may wrap the array
// in a second one.
ordered_json texts(const std::vector<std::string>& items) { return ordered_json(items); }

}  // namespace

ordered_json to_json(const MachineConnection& connection) {
  ordered_json out = {
      {"id", connection.id},
      {"name", connection.name},
      {"url", connection.url},
      {"token", connection.token},
  };
  if (connection.local) out["local"] = true;
  return out;
}

// Each inner pair starts with a string, which makes nlohmann build an object and not an array of
// arrays. An empty coordinatorId is written here, though a GroupState omits it.
ordered_json to_json(const JoinResponse& answer) {
  return {
      {"groupId", answer.group_id},
      {"coordinatorId", answer.coordinator_id},
      {"machines", list(answer.machines)},
  };
}

// A state outside any group, with no peers or other entries, comes out as just machineId and
// machineName.
ordered_json to_json(const GroupState& state) {
  ordered_json out = {{"machineId", state.machine_id}, {"machineName", state.machine_name}};
  put_if_not_empty(out, "groupId", state.group_id);
  put_if_not_empty(out, "coordinatorId", state.coordinator_id);
  put_if_not_empty(out, "pairingSecret", state.pairing_secret);
  put_if_not_empty(out, "pairingExpires", state.pairing_expires);
  put_if_not_empty(out, "peers", state.peers, list);
  put_if_not_empty(out, "titles", state.titles, map);
  put_if_not_empty(out, "nameUnsent", state.name_unsent, texts);
  put_if_not_empty(out, "accountPeers", state.account_peers, map);
  put_if_not_empty(out, "accountIgnored", state.account_ignored, texts);
  return out;
}

ordered_json to_json(const MachineGroup& group) {
  ordered_json out = ordered_json::object();
  put_if_not_empty(out, "groupId", group.group_id);
  out["machineId"] = group.machine_id;
  out["machineName"] = group.machine_name;
  // Written even when empty, as [], because the reader requires the key.
  out["machines"] = list(group.machines);
  put_if_not_empty(out, "ownNames", group.own_names, map);
  put_if_not_empty(out, "accountIds", group.account_ids, texts);
  return out;
}

ordered_json to_json(const GroupCreation& creation) {
  return {
      {"code", creation.code},
      {"expiresAt", creation.expires_at},
      {"group", to_json(creation.group)},
  };
}

// `revoked` is written even when false, unlike `issued`.
ordered_json to_json(const DeviceRecord& device) {
  ordered_json out = {
      {"id", device.id},
      {"name", device.name},
      {"created", device.created},
      {"lastSeen", device.last_seen},
      {"hash", device.hash},
      {"revoked", device.revoked},
      {"kind", device.kind},
  };
  if (device.issued) out["issued"] = true;
  return out;
}

// Reading the text back gives the omitted members their defaults.
std::string group_file_text(const GroupState& state) { return base::json::dump_indented(to_json(state)); }

}  // namespace core::group
