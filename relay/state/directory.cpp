// The relay's projection of the agent daemon's "directory" and "transcript:<id>" state frames: the held
// copies, the public directory that clients see with its publication serial, and the refresh that asks
// the daemon for a fresh directory. Lock order: "projection serial" first, then the short-lived locks
// one at a time; "invalid topics" is the only one taken while "transcript documents" is held.
#include "relay/state/directory.hpp"

#include <limits>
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
    auto applied = core::delta::apply(value(), *frame.ops);
    if (!applied) {
      base::log::get("relay")->warn("agentd directory delta: {}", applied.error().message());
      topics_->invalidate(topic);
      return std::nullopt;
    }
    *directory_.lock() = std::move(*applied);
    *directory_seq_.lock() = frame.seq;
    publish();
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

json Directory::value() { return *directory_.lock(); }

json Directory::public_value() {
  auto value = strip_paths(this->value());
  if (!value.is_object()) return value;
  const auto sessions = value.find("sessions");
  if (sessions == value.end() || !sessions->is_array()) return value;
  for (auto& session : *sessions) {
    if (!session.is_object()) continue;
    const auto project = chats_->project_for(text_or_empty(session, "cwd"));
    const auto preference = chats_->organisation->get(listed_id(session));
    session["projectName"] = project.name;
    session["projectPath"] = project.path;
    session["projectHidden"] = chats_->organisation->project_hidden(project.path);
    session["pinned"] = preference.pinned;
    session["archived"] = preference.archived;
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
