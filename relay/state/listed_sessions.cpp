/*
 * Narrows directory operations to single sessions and widens them back. sessions_changed decides
 * whether a frame qualifies and which positions to copy, apply runs the operations on those
 * copies, and diff_at turns a session's changes into operations on the directory. apply relies on
 * the path checks of sessions_changed and does not repeat them.
 */
#include "relay/state/listed_sessions.hpp"

#include <utility>

namespace relay::state::listed {

namespace {

using nlohmann::json;

// Whether the operation is a set of the listed session at ["sessions", i] as a whole.
bool sets_whole(const json& operation) { return operation[1].size() == 2 && operation.size() == 3 && operation[0] == "s"; }

}  // namespace

std::optional<std::set<std::size_t>> sessions_changed(const core::delta::Operations& operations) {
  std::set<std::size_t> changed;
  for (const auto& operation : operations) {
    if (!operation.is_array() || operation.size() < 2 || !operation[1].is_array()) return std::nullopt;
    const auto& path = operation[1];
    // A two-part path passes only as a whole set: ["s", ["sessions", 2], x] yields 2. Shorter
    // paths end here too, so path[0] and path[1] exist below.
    if (path.size() < 3 && !sets_whole(operation)) return std::nullopt;
    if (path[0] != "sessions" || !path[1].is_number_unsigned()) return std::nullopt;
    changed.insert(path[1].get<std::size_t>());
  }
  return changed;
}

std::expected<void, core::delta::DeltaError> apply(std::map<std::size_t, json>& sessions,
                                                   const core::delta::Operations& operations) {
  for (const auto& operation : operations) {
    // at() throws for an absent position, so the map must hold every position that
    // sessions_changed returned.
    auto& session = sessions.at(operation[1][1].get<std::size_t>());
    // The operation as the session alone sees it: its path without the session's place.
    json inside;
    if (sets_whole(operation)) {
      inside = json::array({"r", operation[2]});
    } else {
      inside = operation;
      // ["s", ["sessions", 2, "title"], "x"] becomes ["s", ["title"], "x"].
      auto& path = inside[1].get_ref<json::array_t&>();
      path.erase(path.begin(), path.begin() + 2);
    }
    auto applied = core::delta::apply(std::move(session), {std::move(inside)});
    if (!applied) return std::unexpected(std::move(applied.error()));
    session = std::move(*applied);
  }
  return {};
}

void diff_at(const json& old_session, const json& new_session, std::size_t position, core::delta::Operations& out) {
  for (auto& operation : core::delta::diff(old_session, new_session)) {
    // An "r" carries the new value where others carry a path, so it is handled before the path is
    // touched. At position 2 it becomes ["s", ["sessions", 2], value].
    if (operation[0] == "r") {
      out.push_back(json::array({"s", json::array({"sessions", position}), std::move(operation[1])}));
      continue;
    }
    auto& path = operation[1].get_ref<json::array_t&>();
    path.insert(path.begin(), {json("sessions"), json(position)});
    out.push_back(std::move(operation));
  }
}

}  // namespace relay::state::listed
