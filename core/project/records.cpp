/*
 * Writes chat and project preferences and the sidebar state as JSON, and reads the two maps of the
 * stored chat organisation. One template per record builds the object for both JSON kinds, so the
 * client form and the stored form cannot drift apart in their members. Reading relies on the
 * generic readers, with a step in front that accepts null for a map.
 */
#include <nlohmann/json.hpp>

#include "core/project.hpp"

namespace core::project {
namespace {

// Objects of both kinds are built the same way; only the order in which they keep members differs.
template <class Json>
Json preference_object(const ChatPreference& preference) {
  // Starting from an explicit object makes a preference without flags come out as {} and not as
  // null.
  Json object = Json::object();
  if (preference.pinned) object["pinned"] = true;
  if (preference.archived) object["archived"] = true;
  return object;
}

template <class Json>
Json preference_object(const ProjectPreference& preference) {
  Json object = Json::object();
  if (preference.hidden) object["hidden"] = true;
  return object;
}

template <class Json>
Json sidebar_object(const SidebarState& state) {
  Json object = Json::object();
  // The layout is written even when it is null, and for the ordered kind it is converted from the
  // sorted one, so its keys stay in alphabetical order.
  object["layout"] = Json(state.layout);
  // Set before the loop so that a state with no unread counts still gives {}.
  object["unread"] = Json::object();
  for (const auto& [key, count] : state.unread) object["unread"][key] = count;
  return object;
}

// The chat organisation file writes null for a map it has no entries for; that reads as empty.
template <class Map>
read::Result<Map> read_nullable_map(read::Input& input) {
  // The kind is checked first because the choice between the two readers has to be made before the
  // value is read.
  if (TRY(input.peek()) == read::Kind::null) {
    TRY(input.read_null());
    return Map{};
  }
  return read::Reader<Map>::read(input);
}

}  // namespace

nlohmann::json to_value(const ChatPreference& preference) { return preference_object<nlohmann::json>(preference); }
nlohmann::json to_value(const ProjectPreference& preference) { return preference_object<nlohmann::json>(preference); }
nlohmann::json to_value(const SidebarState& state) { return sidebar_object<nlohmann::json>(state); }

nlohmann::ordered_json to_ordered(const ChatPreference& preference) {
  return preference_object<nlohmann::ordered_json>(preference);
}
nlohmann::ordered_json to_ordered(const ProjectPreference& preference) {
  return preference_object<nlohmann::ordered_json>(preference);
}
nlohmann::ordered_json to_ordered(const SidebarState& state) { return sidebar_object<nlohmann::ordered_json>(state); }

// A plain function with a fixed type, because the record description of ChatState takes its
// address as the reader of "chats".
read::Result<std::map<std::string, ChatPreference>> read_chats(read::Input& input) {
  return read_nullable_map<std::map<std::string, ChatPreference>>(input);
}

read::Result<std::map<std::string, ProjectPreference>> read_projects(read::Input& input) {
  return read_nullable_map<std::map<std::string, ProjectPreference>>(input);
}

}  // namespace core::project

namespace core::read {

// These lines match the extern declarations in core/project.hpp; a record declared extern there
// without its line here would leave its users failing to link.
template Result<project::ChatPreference> read_record<project::ChatPreference>(Input&);
template Result<project::ProjectPreference> read_record<project::ProjectPreference>(Input&);
template Result<project::SidebarState> read_record<project::SidebarState>(Input&);
template Result<project::ChatState> read_record<project::ChatState>(Input&);

}  // namespace core::read
