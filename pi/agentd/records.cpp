/*
 * Turns the link's JSON into records. The functions in detail read single members and are named by
 * the record traits, so a member of the wrong type becomes none, false or an empty list instead of
 * failing the record. The functions after them read whole frames and answers, and give none or an
 * empty record when the shape is wrong.
 */
#include "pi/agentd/records.hpp"

namespace pi::agentd {

namespace detail {

using core::read::Input;
using core::read::Kind;
using core::read::Result;

// An unwanted value must still be skipped, or the input would stay on it and the next member could
// not be read. A "session" of 5 thus reads as none.
Result<std::optional<std::string>> text_or_nothing(Input& input) {
  if (TRY(input.peek()) != Kind::string) {
    TRY(input.skip());
    return std::optional<std::string>();
  }
  return std::optional<std::string>(TRY(input.read_string()));
}

Result<bool> true_or_false(Input& input) {
  if (TRY(input.peek()) != Kind::boolean) {
    TRY(input.skip());
    return false;
  }
  return input.read_bool();
}

// Wraps even a null, so a member given as null stays distinct from an absent one.
Result<std::optional<nlohmann::json>> given_value(Input& input) {
  return std::optional<nlohmann::json>(TRY(input.read_any()));
}

Result<std::vector<InfoSession>> object_entries(Input& input) {
  std::vector<InfoSession> entries;
  if (TRY(input.peek()) != Kind::array) {
    TRY(input.skip());
    return entries;
  }
  TRY(input.begin_array());
  while (TRY(input.next_element())) {
    // A list of an object, a 3 and another object gives two entries.
    if (TRY(input.peek()) != Kind::object) {
      TRY(input.skip());
      continue;
    }
    entries.push_back(TRY(core::read::read_value<InfoSession>(input)));
  }
  return entries;
}

}  // namespace detail

namespace {

// Reads a record that the link only ever meets as an object; the positional form of records would
// otherwise give an array's elements the members' meanings.
template <class T>
std::optional<T> read_object(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto read = core::read::from_value<T>(value);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

AgentdError read_agentd_error(const nlohmann::json* error) {
  if (error != nullptr) {
    if (auto read = core::read::from_value<AgentdError>(*error)) return std::move(*read);
  }
  return {"internal", "invalid agentd error"};
}

// Has no object check of its own; the reader calls it only after frame_kind has found a "t", which
// an array cannot give.
std::optional<StateFrame> read_state_frame(const nlohmann::json& frame) {
  auto read = core::read::from_value<StateFrame>(frame);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<std::string> frame_kind(const nlohmann::json& frame) {
  auto head = read_object<FrameHead>(frame);
  return head ? std::move(head->t) : std::nullopt;
}

std::optional<ResultFrame> read_result_frame(nlohmann::json frame) {
  if (!frame.is_object()) return std::nullopt;
  // Any value is a valid "value", so the rest of the frame reads the same without it.
  nlohmann::json value;
  // Taken out before the record is read, so that a large value is moved and never passes through
  // the record reader.
  if (const auto given = frame.find("value"); given != frame.end()) {
    value = std::move(*given);
    frame.erase(given);
  }
  auto read = read_object<ResultFrame>(frame);
  if (read) read->value = std::move(value);
  return read;
}

AgentdResult outcome_of(ResultFrame frame) {
  // With ok true, an "error" member is ignored.
  if (frame.ok) return std::move(frame.value);
  return std::unexpected(read_agentd_error(frame.error ? &*frame.error : nullptr));
}

std::optional<EventFrame> read_event_frame(const nlohmann::json& frame) { return read_object<EventFrame>(frame); }

AgentdEvent read_event(const nlohmann::json& event) { return read_object<AgentdEvent>(event).value_or(AgentdEvent{}); }

bool accepts_secret(const nlohmann::json& answer) {
  const auto read = read_object<AuthAnswer>(answer);
  return read && read->t == "auth" && read->ok;
}

AgentdInfo read_info(const nlohmann::json& info) { return read_object<AgentdInfo>(info).value_or(AgentdInfo{}); }

SessionRef read_session_ref(const nlohmann::json& value) {
  return read_object<SessionRef>(value).value_or(SessionRef{});
}

CallSubject call_subject(std::string_view method, const nlohmann::json& params) {
  SessionRef ref = read_session_ref(params);
  CallSubject subject{std::move(ref.session_id), std::nullopt};
  // Other methods may carry a "topic" too, but only a subscribe is answered by a topic's snapshot.
  if (method == "subscribe") subject.topic = std::move(ref.topic);
  return subject;
}

}  // namespace pi::agentd
