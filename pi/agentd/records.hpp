#pragma once
// The records of the agent daemon link: the daemon's hello, its error answers, the outcome a waiting
// call receives, and the state frames of subscribed topics, each read by the project's reading rules.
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

// The error of a failed "result" frame's "error" member: {code, message} or [code, message]. Anything
// else (absent, another shape) reads as code "internal" with message "invalid agentd error".
AgentdError read_agentd_error(const nlohmann::json* error);

// A "state" frame as a record; none when the frame is invalid, which the reader drops without a trace.
std::optional<StateFrame> read_state_frame(const nlohmann::json& frame);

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
