// The relay's projection of the agent daemon's "directory" and "transcript:<id>" state frames: the held
// copies, the public directory that clients see with its publication serial, and the refresh that asks
// the daemon for a fresh directory. Lock order: "projection serial" first, then the short-lived locks
// one at a time; "invalid topics" is the only one taken while "transcript documents" is held.
#include <limits>
#include <string_view>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/log.hpp"
#include "base/sync/fatal_lock.hpp"
#include "core/delta.hpp"
#include "relay/protocol/server_messages.hpp"
#include "relay/state/members.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/state/strip_paths.hpp"

namespace relay::state {

namespace {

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

std::optional<std::pair<std::string, json>> RelayState::apply_agentd_state(const pi::agentd::StateFrame& frame) {
  const auto serial = base::sync::lock_or_abort(projection_serial);
  const std::string& topic = frame.topic;

  if (topic == kDirectory) {
    const auto held_seq = *directory_seq.lock();
    if (frame.snapshot) {
      invalid_topics.lock()->erase(topic);
      *directory.lock() = *frame.snapshot;
      *directory_seq.lock() = frame.seq;
      directory_snapshots.modify([](std::uint64_t& count) { ++count; });
      publish_directory();
      return std::nullopt;
    }
    if (topic_invalid(topic) || !follows(held_seq, frame.seq)) {
      invalidate_topic(topic);
      return std::nullopt;
    }
    // A frame in step without ops still moves the held number on; otherwise the next frame would be
    // refused as out of step and the topic subscribed again for nothing.
    if (!frame.ops) {
      *directory_seq.lock() = frame.seq;
      return std::nullopt;
    }
    auto applied = core::delta::apply(directory_value(), *frame.ops);
    if (!applied) {
      base::log::get("relay")->warn("agentd directory delta: {}", applied.error().message());
      invalidate_topic(topic);
      return std::nullopt;
    }
    *directory.lock() = std::move(*applied);
    *directory_seq.lock() = frame.seq;
    publish_directory();
    return std::nullopt;
  }

  if (!topic.starts_with(kTranscriptPrefix)) return std::nullopt;
  const std::string session_id = topic.substr(kTranscriptPrefix.size());
  const std::optional<json> ops = frame.ops ? std::optional<json>(json(*frame.ops)) : std::nullopt;
  const auto documents = transcript_documents.lock();
  if (frame.snapshot) {
    invalid_topics.lock()->erase(topic);
    (*documents)[topic] = {frame.seq, *frame.snapshot};
    return std::pair{session_id, server_messages::transcript_delta(session_id, frame.seq, ops, frame.snapshot)};
  }
  const bool was_invalid = topic_invalid(topic);
  const auto entry = documents->find(topic);
  if (!was_invalid && frame.ops && entry != documents->end() && follows(entry->second.first, frame.seq)) {
    if (auto applied = core::delta::apply(entry->second.second, *frame.ops)) {
      entry->second = {frame.seq, std::move(*applied)};
      return std::pair{session_id, server_messages::transcript_delta(session_id, frame.seq, ops, std::nullopt)};
    }
  }
  invalidate_topic(topic);
  return std::nullopt;
}

void RelayState::publish_directory() {
  auto value = public_directory_value();
  json message;
  {
    const auto published = published_directory.lock();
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
  hub->broadcast({std::nullopt, std::move(message)});
}

json RelayState::directory_value() { return *directory.lock(); }

json RelayState::public_directory_value() {
  auto value = strip_paths(directory_value());
  if (!value.is_object()) return value;
  const auto sessions = value.find("sessions");
  if (sessions == value.end() || !sessions->is_array()) return value;
  for (auto& session : *sessions) {
    if (!session.is_object()) continue;
    const auto project = project_for(text_or_empty(session, "cwd"));
    const auto preference = chat_state->get(listed_id(session));
    session["projectName"] = project.name;
    session["projectPath"] = project.path;
    session["projectHidden"] = chat_state->project_hidden(project.path);
    session["pinned"] = preference.pinned;
    session["archived"] = preference.archived;
  }
  return value;
}

std::pair<json, std::uint64_t> RelayState::directory_snapshot() {
  const auto serial = base::sync::lock_or_abort(projection_serial);
  {
    const auto published = published_directory.lock();
    if (published->second) return {*published->second, published->first};
  }
  return {public_directory_value(), 0};
}

void RelayState::republish_directory() {
  const auto serial = base::sync::lock_or_abort(projection_serial);
  if (has_directory_snapshot()) publish_directory();
}

bool RelayState::has_directory_snapshot() { return directory_seq.lock()->has_value(); }

boost::asio::awaitable<std::expected<void, ApiError>> RelayState::refresh_directory() {
  const auto noted = directory_snapshots.get();
  auto snapshots = directory_snapshots.subscribe();
  auto answer = co_await rpc->subscribe(std::string(kDirectory));
  if (!answer) co_return std::unexpected(ApiError::from(answer.error()));
  // No snapshot in time is no failure: the held directory, if any, stays in use.
  (void)co_await base::async::with_deadline(
      snapshots.wait_for([noted](std::uint64_t count) { return count > noted; }),
      std::chrono::steady_clock::now() + timings.directory_refresh_wait);
  co_return std::expected<void, ApiError>{};
}

boost::asio::awaitable<void> RelayState::resubscribe_directory() {
  republish_directory();
  (void)co_await rpc->subscribe(std::string(kDirectory));
}

}  // namespace relay::state
