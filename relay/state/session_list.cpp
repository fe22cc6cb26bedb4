/*
 * Merges the directory's sessions, the pending chats and the cached status table into one list,
 * and looks up single chats. sessions() does the merge and also prunes pending chats, so it is
 * more than a read; sessions_async() makes sure a directory snapshot is held, then runs it on the
 * blocking pool. Single lookups skip the decoration and the status merge done for the list.
 */
#include "relay/state/session_list.hpp"

#include <set>
#include <utility>

#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/members.hpp"
#include "relay/state/status_table.hpp"
#include "relay/state/statuses.hpp"
#include "relay/state/topics.hpp"

namespace relay::state {

namespace {

using base::json::flag_or;
using core::session::SessionMeta;
using nlohmann::json;

}  // namespace

SessionList::SessionList(std::shared_ptr<Directory> directory, std::shared_ptr<Chats> chats,
                         std::shared_ptr<Statuses> statuses, std::shared_ptr<Topics> topics)
    : directory_(std::move(directory)),
      chats_(std::move(chats)),
      statuses_(std::move(statuses)),
      topics_(std::move(topics)) {}

std::vector<SessionMeta> SessionList::sessions() {
  std::vector<SessionMeta> list;
  const auto held = directory_->value();
  if (const auto* listed = sessions_list(held)) {
    for (const auto& element : *listed) {
      // An element that cannot be read is left out; the others still appear.
      if (auto meta = SessionMeta::deserialize(element)) list.push_back(std::move(*meta));
    }
  }
  {
    std::set<std::string> ids;
    for (const auto& meta : list) ids.insert(meta.id);
    // The directory lists the chat now: the pending entry has done its work.
    const auto chats = chats_->pending_chats.lock();
    std::erase_if(*chats, [&](const auto& entry) { return ids.contains(entry.first); });
    std::set<std::string> waiting;  // appended in id order, so the list does not depend on hashing
    for (const auto& [id, meta] : *chats) waiting.insert(id);
    // The lock is still held, so each waiting id is still a key and at() cannot throw.
    for (const auto& id : waiting) list.push_back(chats->at(id));
  }

  const auto table = statuses_->cached();
  for (auto& meta : list) {
    const json* entry = table_entry(table, meta.id);
    if (entry) take_status(meta, *entry);
    chats_->decorate(meta);
    if (entry) {
      meta.external = flag_or(*entry, "external", false);
      // Only raises `working`: a session that is not both external and working in the table keeps
      // the value it has after decorate().
      if (meta.external && flag_or(*entry, "working", false)) meta.working = true;
    }
  }
  return list;
}

boost::asio::awaitable<std::expected<std::vector<SessionMeta>, ApiError>> SessionList::sessions_async() {
  if (!directory_->has_snapshot() || topics_->invalid("directory")) {
    auto refreshed = co_await directory_->refresh();
    if (!refreshed) {
      // Asked again after the refresh: an older snapshot is still worth serving, so the failure
      // becomes an error only when there is none.
      if (!directory_->has_snapshot()) co_return std::unexpected(std::move(refreshed.error()));
      base::log::get("relay")->warn("directory refresh failed, serving the held list: {}",
                                    refreshed.error().diagnostic());
    }
  }
  // The task captures a bare `this`, so the SessionList must outlive it.
  auto listed = co_await base::async::run_blocking([this] { return sessions(); });
  if (!listed) co_return std::unexpected(ApiError{500, "scan sessions: " + listed.error().message});
  co_return std::move(*listed);
}

std::optional<SessionMeta> SessionList::find(const std::string& session_id) {
  // Pending comes first, so while both places know a chat its pending entry wins.
  if (auto meta = chats_->pending(session_id)) return meta;
  return directory_->session(session_id);
}

std::optional<core::session::ContainerInfo> SessionList::container_of(const std::string& session_id) {
  if (session_id.empty()) return std::nullopt;
  auto meta = find(session_id);
  if (!meta) return std::nullopt;
  return meta->container;
}

std::expected<SessionMeta, ApiError> SessionList::document_session(const std::string& session_id) {
  if (session_id.empty()) return std::unexpected(ApiError{403, "session is required"});
  if (auto meta = find(session_id)) return std::move(*meta);
  return std::unexpected(ApiError{403, "session not found"});
}

}  // namespace relay::state
