// The session list that routes, the coding control API and the chat commands hand out: the directory's
// sessions, then the chats still being created, decorated with the user's organisation and merged with
// the last published status table.
#include <set>
#include <utility>

#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "relay/state/members.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/state/status_table.hpp"

namespace relay::state {

namespace {

using core::session::SessionMeta;
using nlohmann::json;

}  // namespace

std::vector<SessionMeta> RelayState::sessions() {
  std::vector<SessionMeta> list;
  const auto held = directory_value();
  if (const auto* listed = sessions_list(held)) {
    for (const auto& element : *listed) {
      if (auto meta = SessionMeta::deserialize(element)) list.push_back(std::move(*meta));
    }
  }
  {
    std::set<std::string> ids;
    for (const auto& meta : list) ids.insert(meta.id);
    // The directory lists the chat now: the pending entry has done its work.
    const auto chats = pending_chats.lock();
    std::erase_if(*chats, [&](const auto& entry) { return ids.contains(entry.first); });
    std::set<std::string> waiting;  // appended in id order, so the list does not depend on hashing
    for (const auto& [id, meta] : *chats) waiting.insert(id);
    for (const auto& id : waiting) list.push_back(chats->at(id));
  }

  const auto table = cached_session_statuses();
  for (auto& meta : list) {
    const json* entry = table_entry(table, meta.id);
    if (entry) take_status(meta, *entry);
    decorate(meta);
    if (entry) {
      meta.external = flag_or(*entry, "external", false);
      if (meta.external && flag_or(*entry, "working", false)) meta.working = true;
    }
  }
  return list;
}

boost::asio::awaitable<std::expected<std::vector<SessionMeta>, ApiError>> RelayState::sessions_async() {
  if (!has_directory_snapshot() || topic_invalid("directory")) {
    auto refreshed = co_await refresh_directory();
    if (!refreshed) {
      if (!has_directory_snapshot()) co_return std::unexpected(std::move(refreshed.error()));
      base::log::get("relay")->warn("directory refresh failed, serving the held list: {}",
                                    refreshed.error().diagnostic());
    }
  }
  auto listed = co_await base::async::run_blocking([this] { return sessions(); });
  if (!listed) co_return std::unexpected(ApiError{500, "scan sessions: " + listed.error().message});
  co_return std::move(*listed);
}

void RelayState::decorate(SessionMeta& meta) {
  const auto project = project_for(meta.cwd);
  meta.project_name = project.name;
  meta.project_path = project.path;
  const auto preference = chat_state->get(meta.id);
  meta.pinned = preference.pinned;
  meta.archived = preference.archived;
  meta.project_hidden = chat_state->project_hidden(meta.project_path);
  meta.working = meta.status == core::session::SessionStatus::running && working.lock()->contains(meta.id);
}

}  // namespace relay::state
