// The relay's projection of the agent daemon's "directory" and "transcript:<id>" state frames: the held
// copies, the public directory that clients see with its publication serial, and the refresh that asks
// the daemon for a fresh directory. Lock order: "projection serial" first, then the short-lived locks
// one at a time; "invalid topics" is the only one taken while "transcript documents" is held.
#include "relay/state/directory.hpp"

#include <limits>
#include <map>
#include <set>
#include <vector>
#include <string_view>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/json/members.hpp"
#include "base/log.hpp"
#include "base/sync/fatal_lock.hpp"
#include "core/delta.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/hub/hub.hpp"
#include "relay/protocol/server_messages.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/listed_sessions.hpp"
#include "relay/state/strip_paths.hpp"
#include "relay/state/topics.hpp"
#include "store/chat_state.hpp"

namespace relay::state {

namespace {

using base::json::text_or_empty;
using nlohmann::json;

constexpr std::string_view kDirectory = "directory";
constexpr std::string_view kTranscriptPrefix = "transcript:";

bool follows(std::optional<std::uint64_t> held, std::uint64_t seq) {
  return held && *held != std::numeric_limits<std::uint64_t>::max() && seq == *held + 1;
}

std::optional<std::string_view> string_id(const json& session) {
  if (!session.is_object()) return std::nullopt;
  const auto id = session.find("id");
  if (id == session.end() || !id->is_string()) return std::nullopt;
  return std::string_view(id->get_ref<const std::string&>());
}

json* sessions_list(json& directory) {
  const auto sessions = directory.find("sessions");
  return sessions != directory.end() && sessions->is_array() ? &*sessions : nullptr;
}

// "id" when it is a string, else "sessionId" when that is one, else "".
std::string listed_id(const json& session) {
  for (const char* name : {"id", "sessionId"}) {
    const auto member = session.find(name);
    if (member != session.end() && member->is_string()) return member->get<std::string>();
  }
  return {};
}

}  // namespace

Directory::Directory(std::shared_ptr<Hub> hub, std::shared_ptr<pi::RpcManager> rpc, std::shared_ptr<Chats> chats,
                     std::shared_ptr<Topics> topics, std::chrono::milliseconds refresh_wait)
    : hub_(std::move(hub)),
      rpc_(std::move(rpc)),
      chats_(std::move(chats)),
      topics_(std::move(topics)),
      refresh_wait_(refresh_wait) {}

std::optional<std::pair<std::string, json>> Directory::apply(const pi::agentd::StateFrame& frame) {
  const auto serial = base::sync::lock_or_abort(projection_serial_);
  const std::string& topic = frame.topic;

  if (topic == kDirectory) {
    const auto held_seq = *directory_seq_.lock();
    if (frame.snapshot) {
      topics_->validate(topic);
      *directory_.lock() = *frame.snapshot;
      *directory_seq_.lock() = frame.seq;
      snapshots_.modify([](std::uint64_t& count) { ++count; });
      publish();
      return std::nullopt;
    }
    if (topics_->invalid(topic) || !follows(held_seq, frame.seq)) {
      topics_->invalidate(topic);
      return std::nullopt;
    }
    // A frame in step without ops still moves the held number on; otherwise the next frame would be
    // refused as out of step and the topic subscribed again for nothing.
    if (!frame.ops) {
      *directory_seq_.lock() = frame.seq;
      return std::nullopt;
    }
    const auto changed = listed::sessions_changed(*frame.ops);
    auto applied = changed ? apply_to_sessions(*changed, *frame.ops) : std::nullopt;
    if (!applied) applied = apply_to_whole(*frame.ops);
    if (!*applied) {
      base::log::get("relay")->warn("agentd directory delta: {}", applied->error().message());
      topics_->invalidate(topic);
      return std::nullopt;
    }
    *directory_seq_.lock() = frame.seq;
    if (!changed || !publish_sessions(*changed)) publish();
    return std::nullopt;
  }

  if (!topic.starts_with(kTranscriptPrefix)) return std::nullopt;
  const std::string session_id = topic.substr(kTranscriptPrefix.size());
  const std::optional<json> ops = frame.ops ? std::optional<json>(json(*frame.ops)) : std::nullopt;
  const auto documents = transcript_documents_.lock();
  if (frame.snapshot) {
    topics_->validate(topic);
    (*documents)[topic] = {frame.seq, *frame.snapshot};
    return std::pair{session_id, server_messages::transcript_delta(session_id, frame.seq, ops, frame.snapshot)};
  }
  const bool was_invalid = topics_->invalid(topic);
  const auto entry = documents->find(topic);
  if (!was_invalid && frame.ops && entry != documents->end() && follows(entry->second.first, frame.seq)) {
    // The held document is moved in, not copied: a transcript grows with its chat, and a copy per
    // delta would cost as much as the chat is long. A delta that does not apply leaves nothing worth
    // keeping, since the topic waits for a snapshot then.
    auto applied = core::delta::apply(std::move(entry->second.second), *frame.ops);
    if (applied) {
      entry->second = {frame.seq, std::move(*applied)};
      return std::pair{session_id, server_messages::transcript_delta(session_id, frame.seq, ops, std::nullopt)};
    }
    documents->erase(entry);
  }
  topics_->invalidate(topic);
  return std::nullopt;
}

void Directory::publish() {
  auto value = public_value();
  json message;
  {
    const auto published = published_.lock();
    auto& [serial, held] = *published;
    if (!held) {
      serial = 0;
      message = server_messages::sessions_snapshot(0, value, std::nullopt);
    } else if (core::delta::equal(*held, value)) {
      return;
    } else {
      ++serial;
      message = server_messages::sessions_change(serial, json(core::delta::diff(*held, value)));
    }
    held = std::move(value);
  }
  hub_->broadcast({std::nullopt, std::move(message)});
}

// Both carry the operations out on a copy taken under the lock, so readers of the directory never wait
// for them: this one on a copy of the whole directory,
std::expected<void, core::delta::DeltaError> Directory::apply_to_whole(const core::delta::Operations& operations) {
  auto applied = core::delta::apply(value(), operations);
  if (!applied) return std::unexpected(std::move(applied.error()));
  *directory_.lock() = std::move(*applied);
  return {};
}

// and this one, for operations that change listed sessions only, on a copy of those sessions. It gives
// none when the directory does not list them all: the whole directory's copy reports that as it should.
std::optional<std::expected<void, core::delta::DeltaError>> Directory::apply_to_sessions(
    const std::set<std::size_t>& changed, const core::delta::Operations& operations) {
  std::map<std::size_t, json> sessions;
  {
    auto held = directory_.lock();
    const json* listed = held->is_object() ? sessions_list(*held) : nullptr;
    if (listed == nullptr) return std::nullopt;
    for (const std::size_t position : changed) {
      if (position >= listed->size()) return std::nullopt;
      sessions.emplace(position, (*listed)[position]);
    }
  }
  if (auto applied = listed::apply(sessions, operations); !applied) return std::unexpected(std::move(applied.error()));
  auto held = directory_.lock();
  json& listed = (*held)["sessions"];
  for (auto& [position, session] : sessions) listed[position] = std::move(session);
  return std::expected<void, core::delta::DeltaError>{};
}

// A chat's session changes with every turn while the rest of the directory stays: only the sessions
// that changed are made public again and compared with their published form, so a publication costs
// what changed, not the number of chats. The others are as published: their entries did not change,
// and a change of the chats' organisation publishes the whole directory. The operations are those of
// a diff of the whole directories, as long as each changed session keeps its place and its "id" (else
// that diff may see a reordering); otherwise, or before a first publication, false.
bool Directory::publish_sessions(const std::set<std::size_t>& changed) {
  std::vector<std::pair<std::size_t, json>> entries;
  std::size_t listed = 0;
  {
    auto held = directory_.lock();
    const json* sessions = held->is_object() ? sessions_list(*held) : nullptr;
    if (sessions == nullptr) return false;
    listed = sessions->size();
    for (const std::size_t position : changed) {
      if (position >= listed) return false;
      entries.emplace_back(position, (*sessions)[position]);
    }
  }
  for (auto& [position, entry] : entries) {
    entry = strip_paths(std::move(entry));
    if (entry.is_object()) decorate(entry);
  }
  json message;
  {
    const auto published = published_.lock();
    auto& [serial, held] = *published;
    json* sessions = held && held->is_object() ? sessions_list(*held) : nullptr;
    if (sessions == nullptr || sessions->size() != listed) return false;
    for (const auto& [position, entry] : entries) {
      const auto id = string_id(entry);
      if (!id || string_id((*sessions)[position]) != id) return false;
    }
    core::delta::Operations operations;
    for (auto& [position, entry] : entries) {
      listed::diff_at((*sessions)[position], entry, position, operations);
      (*sessions)[position] = std::move(entry);
    }
    if (operations.empty()) return true;
    ++serial;
    message = server_messages::sessions_change(serial, json(std::move(operations)));
  }
  hub_->broadcast({std::nullopt, std::move(message)});
  return true;
}

json Directory::value() { return *directory_.lock(); }

void Directory::decorate(json& session) {
  const auto project = chats_->project_for(text_or_empty(session, "cwd"));
  const auto preference = chats_->organisation->get(listed_id(session));
  session["projectName"] = project.name;
  session["projectPath"] = project.path;
  session["projectHidden"] = chats_->organisation->project_hidden(project.path);
  session["pinned"] = preference.pinned;
  session["archived"] = preference.archived;
}

json Directory::public_value() {
  auto value = strip_paths(this->value());
  if (!value.is_object()) return value;
  json* sessions = sessions_list(value);
  if (sessions == nullptr) return value;
  for (auto& session : *sessions) {
    if (session.is_object()) decorate(session);
  }
  return value;
}

std::pair<json, std::uint64_t> Directory::snapshot() {
  const auto serial = base::sync::lock_or_abort(projection_serial_);
  {
    const auto published = published_.lock();
    if (published->second) return {*published->second, published->first};
  }
  return {public_value(), 0};
}

void Directory::republish() {
  const auto serial = base::sync::lock_or_abort(projection_serial_);
  if (has_snapshot()) publish();
}

bool Directory::has_snapshot() { return directory_seq_.lock()->has_value(); }

boost::asio::awaitable<std::expected<void, ApiError>> Directory::refresh() {
  const auto noted = snapshots_.get();
  auto snapshots = snapshots_.subscribe();
  auto answer = co_await rpc_->subscribe(std::string(kDirectory));
  if (!answer) co_return std::unexpected(ApiError::from(answer.error()));
  // No snapshot in time is no failure: the held directory, if any, stays in use.
  (void)co_await base::async::with_deadline(snapshots.wait_for([noted](std::uint64_t count) { return count > noted; }),
                                            std::chrono::steady_clock::now() + refresh_wait_);
  co_return std::expected<void, ApiError>{};
}

boost::asio::awaitable<void> Directory::resubscribe() {
  republish();
  (void)co_await rpc_->subscribe(std::string(kDirectory));
}

bool Directory::published() { return published_.lock()->second.has_value(); }

std::optional<core::session::SessionMeta> Directory::session(const std::string& session_id) {
  const auto held = directory_.lock();
  const auto sessions = held->find("sessions");
  if (sessions == held->end() || !sessions->is_array()) return std::nullopt;
  for (const auto& element : *sessions) {
    if (!element.is_object()) continue;
    const auto id = element.contains("id") ? element.find("id") : element.find("sessionId");
    if (id == element.end() || !id->is_string() || *id != session_id) continue;
    auto meta = core::session::SessionMeta::deserialize(element);
    if (!meta) return std::nullopt;
    return std::move(*meta);
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint64_t, json>> Directory::transcript_document(const std::string& topic) {
  const auto documents = transcript_documents_.lock();
  const auto found = documents->find(topic);
  if (found == documents->end()) return std::nullopt;
  return found->second;
}

void Directory::forget_transcript(const std::string& topic) { transcript_documents_.lock()->erase(topic); }

}  // namespace relay::state
