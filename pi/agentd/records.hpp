#pragma once
// The records of the agent daemon link: the daemon's hello, its answers to calls and to the spawn
// secret, its error answers, the outcome a waiting call receives, event and state frames, and the
// "agentd.info" answer, each read by the project's reading rules. Where the link has always looked past
// a member of the wrong type (a session that is not text is no session), the record's own reader does
// the same, so that one odd member never costs the whole frame.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/read.hpp"
#include "pi/error.hpp"

namespace pi::agentd {

// The daemon's first frame on every connection.
struct AgentdHello {
  std::string t;                  // must be "hello"
  std::uint64_t protocol = 0;     // selects the handshake's path
  std::string agentd;             // the app version the daemon was launched with
  std::string build;              // SHA-256 of the daemon's script, empty when not given
  std::string pi;
  std::string node;
  std::int32_t pid = 0;           // 0 when not given
  std::vector<std::string> open;  // sessions open in the daemon
  bool busy = false;
};

// A refusal or failure the daemon answers a call with.
struct AgentdError {
  std::string code;
  std::string message;
  bool operator==(const AgentdError&) const = default;
};

// What a waiting call receives: the answer's value, or the daemon's error.
using AgentdResult = std::expected<nlohmann::json, AgentdError>;

// One state frame of a subscribed topic. A frame with a snapshot replaces the subscriber's copy of the
// topic; one without carries the operations since the previous sequence number.
struct StateFrame {
  std::string t;
  std::string topic;
  std::uint64_t seq = 0;
  std::optional<nlohmann::json> snapshot;            // absent and null both mean none
  std::optional<std::vector<nlohmann::json>> ops;    // absent and null both mean none
  std::optional<std::string> session;                // the session a topic belongs to, when it names one
};

// The kind of every frame ("t"): none when it is not text, and the reader then drops the frame.
struct FrameHead {
  std::optional<std::string> t;
};

// The daemon's answer to one call. An id that is not a non-negative integer matches no call, so such
// a frame is dropped whole.
struct ResultFrame {
  std::string t;
  std::uint64_t id = 0;
  bool ok = false;                      // true only when given as true
  nlohmann::json value;                 // null when absent
  std::optional<nlohmann::json> error;  // read by read_agentd_error
};

// What the daemon sends about a session (or about none).
struct EventFrame {
  std::string t;
  std::optional<std::string> session;  // none when absent or not text
  nlohmann::json event;                // passed on as it came; null when absent
};

// The members of an event that the link and the manager act on.
struct AgentdEvent {
  std::optional<std::string> type;      // none when absent or not text
  std::optional<nlohmann::json> error;  // "session_closed": why, when given (even as null)
  std::optional<std::string> reason;    // "session_closed": the other why, when text
};

// The daemon's answer to the spawn secret.
struct AuthAnswer {
  std::string t;
  bool ok = false;  // true only when given as true
};

// A session as the daemon's "agentd.info" answer lists it.
struct InfoSession {
  std::optional<std::string> session_id;  // none when absent or not text
  bool busy = false;                      // true only when given as true
};

// The daemon's "agentd.info" answer, as far as the manager reads it. Entries of "sessions" that are
// not objects are passed over; a "sessions" that is not a list lists none.
struct AgentdInfo {
  std::vector<InfoSession> sessions;
};

// The text "sessionId" and "topic" of a call's parameters or of an answer.
struct SessionRef {
  std::optional<std::string> session_id;
  std::optional<std::string> topic;
};

// The error of a failed "result" frame's "error" member: {code, message} or [code, message]. Anything
// else (absent, another shape) reads as code "internal" with message "invalid agentd error".
AgentdError read_agentd_error(const nlohmann::json* error);

// A "state" frame as a record; none when the frame is invalid, which the reader drops without a trace.
std::optional<StateFrame> read_state_frame(const nlohmann::json& frame);

// The kind of a frame; none for a frame that is not an object or whose "t" is not text.
std::optional<std::string> frame_kind(const nlohmann::json& frame);

// A "result" frame as a record, none when it is invalid; and the outcome its call receives. The answer's
// value, which can be large, is moved out of the frame rather than copied.
std::optional<ResultFrame> read_result_frame(nlohmann::json frame);
AgentdResult outcome_of(ResultFrame frame);

// An "event" frame as a record; none when it is invalid.
std::optional<EventFrame> read_event_frame(const nlohmann::json& frame);

// The members an event is acted on by; all absent for an event that is not an object.
AgentdEvent read_event(const nlohmann::json& event);

// Whether the answer to the spawn secret accepts it: {"t":"auth","ok":true}.
bool accepts_secret(const nlohmann::json& answer);

// An "agentd.info" answer; one that is not an object lists no sessions.
AgentdInfo read_info(const nlohmann::json& info);

// What names a session in a value; all absent for a value that is not an object.
SessionRef read_session_ref(const nlohmann::json& value);

// Why a handshake gave no client: the connection ended before the hello, the daemon refused this
// app's spawn secret (with the pid its hello gave, 0 when none), or another failure.
struct ConnectFailure {
  struct EarlyEof {
    bool operator==(const EarlyEof&) const = default;
  };
  struct SecretRefused {
    std::int32_t pid = 0;
    bool operator==(const SecretRefused&) const = default;
  };
  std::variant<EarlyEof, SecretRefused, error::Error> reason;
  bool operator==(const ConnectFailure&) const = default;
};

// What a call notes of its parameters while it waits: the text "sessionId", and for "subscribe" the
// text "topic". The reader of answers keeps the open-session set and answers subscribes with them.
struct CallSubject {
  std::optional<std::string> session_id;
  std::optional<std::string> topic;
  bool operator==(const CallSubject&) const = default;
};
CallSubject call_subject(std::string_view method, const nlohmann::json& params);

namespace detail {
core::read::Result<std::optional<std::string>> text_or_nothing(core::read::Input& input);
core::read::Result<bool> true_or_false(core::read::Input& input);
core::read::Result<std::optional<nlohmann::json>> given_value(core::read::Input& input);
core::read::Result<std::vector<InfoSession>> object_entries(core::read::Input& input);
}  // namespace detail

}  // namespace pi::agentd

template <>
struct core::read::RecordTraits<pi::agentd::AgentdHello> {
  using R = pi::agentd::AgentdHello;
  static constexpr std::string_view name = "AgentdHello";
  static constexpr auto members = std::tuple{
      required("t", &R::t),           required("protocol", &R::protocol), required("agentd", &R::agentd),
      defaulted("build", &R::build),  defaulted("pi", &R::pi),            defaulted("node", &R::node),
      defaulted("pid", &R::pid),      defaulted("open", &R::open),        defaulted("busy", &R::busy),
  };
};

template <>
struct core::read::RecordTraits<pi::agentd::AgentdError> {
  using R = pi::agentd::AgentdError;
  static constexpr std::string_view name = "AgentdError";
  static constexpr auto members = std::tuple{required("code", &R::code), required("message", &R::message)};
};

template <>
struct core::read::RecordTraits<pi::agentd::StateFrame> {
  using R = pi::agentd::StateFrame;
  static constexpr std::string_view name = "StateFrame";
  static constexpr auto members = std::tuple{
      required("t", &R::t),
      required("topic", &R::topic),
      required("seq", &R::seq),
      optional("snapshot", &R::snapshot),
      optional("ops", &R::ops),
      // Not one of the members that make a frame invalid: a session that is not text is no session.
      defaulted("session", &R::session, &pi::agentd::detail::text_or_nothing),
  };
};

template <>
struct core::read::RecordTraits<pi::agentd::FrameHead> {
  using R = pi::agentd::FrameHead;
  static constexpr std::string_view name = "FrameHead";
  static constexpr auto members = std::tuple{defaulted("t", &R::t, &pi::agentd::detail::text_or_nothing)};
};

template <>
struct core::read::RecordTraits<pi::agentd::ResultFrame> {
  using R = pi::agentd::ResultFrame;
  static constexpr std::string_view name = "ResultFrame";
  static constexpr auto members = std::tuple{
      required("t", &R::t),
      required("id", &R::id),
      defaulted("ok", &R::ok, &pi::agentd::detail::true_or_false),
      defaulted("value", &R::value),
      optional("error", &R::error),
  };
};

template <>
struct core::read::RecordTraits<pi::agentd::EventFrame> {
  using R = pi::agentd::EventFrame;
  static constexpr std::string_view name = "EventFrame";
  static constexpr auto members = std::tuple{
      required("t", &R::t),
      defaulted("session", &R::session, &pi::agentd::detail::text_or_nothing),
      defaulted("event", &R::event),
  };
};

template <>
struct core::read::RecordTraits<pi::agentd::AgentdEvent> {
  using R = pi::agentd::AgentdEvent;
  static constexpr std::string_view name = "AgentdEvent";
  static constexpr auto members = std::tuple{
      defaulted("type", &R::type, &pi::agentd::detail::text_or_nothing),
      defaulted("error", &R::error, &pi::agentd::detail::given_value),
      defaulted("reason", &R::reason, &pi::agentd::detail::text_or_nothing),
  };
};

template <>
struct core::read::RecordTraits<pi::agentd::AuthAnswer> {
  using R = pi::agentd::AuthAnswer;
  static constexpr std::string_view name = "AuthAnswer";
  static constexpr auto members =
      std::tuple{required("t", &R::t), defaulted("ok", &R::ok, &pi::agentd::detail::true_or_false)};
};

template <>
struct core::read::RecordTraits<pi::agentd::InfoSession> {
  using R = pi::agentd::InfoSession;
  static constexpr std::string_view name = "InfoSession";
  static constexpr auto members = std::tuple{
      defaulted("sessionId", &R::session_id, &pi::agentd::detail::text_or_nothing),
      defaulted("busy", &R::busy, &pi::agentd::detail::true_or_false),
  };
};

template <>
struct core::read::RecordTraits<pi::agentd::AgentdInfo> {
  using R = pi::agentd::AgentdInfo;
  static constexpr std::string_view name = "AgentdInfo";
  static constexpr auto members =
      std::tuple{defaulted("sessions", &R::sessions, &pi::agentd::detail::object_entries)};
};

template <>
struct core::read::RecordTraits<pi::agentd::SessionRef> {
  using R = pi::agentd::SessionRef;
  static constexpr std::string_view name = "SessionRef";
  static constexpr auto members = std::tuple{
      defaulted("sessionId", &R::session_id, &pi::agentd::detail::text_or_nothing),
      defaulted("topic", &R::topic, &pi::agentd::detail::text_or_nothing),
  };
};
