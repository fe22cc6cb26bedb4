#pragma once
// A chat's transcript as the agent daemon answers it. Message bodies are not interpreted: each
// message keeps its content as the compact JSON text of the value that was read (members sorted by
// key) and writes that text back byte for byte.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/read.hpp"
#include "core/session.hpp"

namespace core::session {

struct SessionMessage {
  std::string id;
  std::string role;
  std::string timestamp;
  std::string content = "null";  // JSON text
  // Empty texts stand for members that were not given.
  std::string provider;
  std::string model;
  std::string stop_reason;
  std::string error;
  std::string tool_call_id;
  std::string tool_name;
  bool is_error = false;
  std::optional<std::uint64_t> duration_ms;
  std::string custom_type;
  bool operator==(const SessionMessage&) const = default;
};

struct SessionTranscript {
  SessionMeta session;
  std::vector<SessionMessage> messages;
  bool operator==(const SessionTranscript&) const = default;

  static read::Result<SessionTranscript> deserialize(const nlohmann::json& value);
};

// A message as text, members in declaration order; empty texts, a false isError and a missing
// durationMs are left out.
std::string to_text(const SessionMessage& message);
// A JSON array of messages as text.
std::string to_text(const std::vector<SessionMessage>& messages);

// The same members as a JSON value (sorted by key), content parsed back into a value.
nlohmann::json to_value(const SessionMessage& message);
nlohmann::json to_value(const std::vector<SessionMessage>& messages);

// Reads any JSON value and gives its compact text: how a message's content is kept.
read::Result<std::string> read_content(read::Input& input);

}  // namespace core::session

namespace core::read {

template <>
struct RecordTraits<session::SessionMessage> {
  using R = session::SessionMessage;
  static constexpr std::string_view name = "SessionMessage";
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("role", &R::role),
      required("timestamp", &R::timestamp),
      required("content", &R::content, &session::read_content),
      defaulted("provider", &R::provider),
      defaulted("model", &R::model),
      defaulted("stopReason", &R::stop_reason),
      defaulted("error", &R::error),
      defaulted("toolCallId", &R::tool_call_id),
      defaulted("toolName", &R::tool_name),
      defaulted("isError", &R::is_error),
      optional("durationMs", &R::duration_ms),
      defaulted("customType", &R::custom_type),
  };
};

template <>
struct RecordTraits<session::SessionTranscript> {
  using R = session::SessionTranscript;
  static constexpr std::string_view name = "SessionTranscript";
  static constexpr auto members = std::tuple{
      required("session", &R::session),
      required("messages", &R::messages),
  };
};

// The readers are instantiated once, in core/session/transcript.cpp.
extern template Result<session::SessionMessage> read_record<session::SessionMessage>(Input&);
extern template Result<session::SessionTranscript> read_record<session::SessionTranscript>(Input&);

}  // namespace core::read
