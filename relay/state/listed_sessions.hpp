#pragma once
// A directory frame's operations taken session by session. Most frames change one or two of the
// listed sessions ({"sessions": [...]}): then each changed session can be copied, changed and made
// public on its own, so that a frame costs what it changes rather than the number of chats.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "core/delta.hpp"

namespace relay::state::listed {

// The listed sessions that the operations change, when every operation stays inside one listed
// session (a path ["sessions", i, ...], or ["sessions", i] set whole); none when one adds or removes
// a session, or changes anything else.
std::optional<std::set<std::size_t>> sessions_changed(const core::delta::Operations& operations);

// Carries the operations out, in their order, on `sessions` (each changed listed session by its
// position), with the error that the whole directory's would give. The sessions are lost on failure.
std::expected<void, core::delta::DeltaError> apply(std::map<std::size_t, nlohmann::json>& sessions,
                                                   const core::delta::Operations& operations);

// Appends the operations that turn one listed session into another, at its place in the directory.
void diff_at(const nlohmann::json& old_session, const nlohmann::json& new_session, std::size_t position,
             core::delta::Operations& out);

}  // namespace relay::state::listed
