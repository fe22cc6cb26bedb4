#pragma once
// A chat session's summary as the agent daemon's directory lists it and the relay answers it.
// Reading follows the common rules (core/read.hpp); writing keeps the declaration order below and
// leaves out exactly what reads back as a default, so a summary survives a round trip unchanged.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "core/read.hpp"

namespace core::session {

// A chat's activity state.
enum class SessionStatus { running, active, idle };

std::string_view name(SessionStatus status);
// The JSON string "running", "active" or "idle".
nlohmann::json to_value(SessionStatus status);
// A string naming the state, or an object with that one key and a null value.
read::Result<SessionStatus> deserialize_status(const nlohmann::json& value);

// Where a chat's container runs.
struct ContainerInfo {
  std::string name;
  std::string label;
  std::string container_home;
  std::string host_home;
  std::string run_dir;
  bool operator==(const ContainerInfo&) const = default;

  static read::Result<ContainerInfo> deserialize(const nlohmann::json& value);
};

struct SessionMeta {
  std::string id;
  std::string backend;  // empty for the default agent
  std::string cwd;
  std::string project_name;
  std::string project_path;
  bool project_hidden = false;
  std::string name;
  std::string preview;
  std::string updated_at;  // RFC 3339
  std::int64_t updated_unix_ms = 0;
  std::string provider;
  std::string model_id;
  std::string thinking;
  std::int64_t message_count = 0;
  bool has_images = false;
  SessionStatus status = SessionStatus::idle;
  bool managed = false;
  bool working = false;
  bool external = false;
  bool busy = false;
  bool pinned = false;
  bool archived = false;
  std::optional<ContainerInfo> container;
  bool operator==(const SessionMeta&) const = default;

  static read::Result<SessionMeta> deserialize(const nlohmann::json& value);
};

// Members in declaration order: empty backend, provider, modelId and thinking, false working,
// external and busy, and a missing container are left out; a container has all five members.
nlohmann::ordered_json to_json(const ContainerInfo& container);
nlohmann::ordered_json to_json(const SessionMeta& meta);
// The same as compact text.
std::string to_text(const SessionMeta& meta);

}  // namespace core::session

namespace core::read {

template <>
struct EnumTraits<session::SessionStatus> {
  static constexpr std::array variants = {
      std::pair{std::string_view("running"), session::SessionStatus::running},
      std::pair{std::string_view("active"), session::SessionStatus::active},
      std::pair{std::string_view("idle"), session::SessionStatus::idle},
  };
};

template <>
struct RecordTraits<session::ContainerInfo> {
  using R = session::ContainerInfo;
  static constexpr std::string_view name = "ContainerInfo";
  static constexpr auto members = std::tuple{
      required("name", &R::name),
      defaulted("label", &R::label),
      defaulted("containerHome", &R::container_home),
      defaulted("hostHome", &R::host_home),
      defaulted("runDir", &R::run_dir),
  };
};

template <>
struct RecordTraits<session::SessionMeta> {
  using R = session::SessionMeta;
  static constexpr std::string_view name = "SessionMeta";
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      defaulted("backend", &R::backend),
      required("cwd", &R::cwd),
      required("projectName", &R::project_name),
      required("projectPath", &R::project_path),
      required("projectHidden", &R::project_hidden),
      required("name", &R::name),
      required("preview", &R::preview),
      required("updatedAt", &R::updated_at),
      required("updatedUnixMs", &R::updated_unix_ms),
      defaulted("provider", &R::provider),
      defaulted("modelId", &R::model_id),
      defaulted("thinking", &R::thinking),
      required("messageCount", &R::message_count),
      required("hasImages", &R::has_images),
      required("status", &R::status),
      required("managed", &R::managed),
      defaulted("working", &R::working),
      defaulted("external", &R::external),
      defaulted("busy", &R::busy),
      required("pinned", &R::pinned),
      required("archived", &R::archived),
      optional("container", &R::container),
  };
};

// The readers are instantiated once, in core/session/meta.cpp.
extern template Result<session::ContainerInfo> read_record<session::ContainerInfo>(Input&);
extern template Result<session::SessionMeta> read_record<session::SessionMeta>(Input&);

}  // namespace core::read
