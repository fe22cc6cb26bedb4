/*
 * Turns session summaries and their container details into ordered JSON and back. Reading goes
 * through the shared from_value, driven by the member tables in the header, while writing is
 * spelled out by hand here, so a new member has to be added in both places with the same key. The
 * output order is the order of the assignments.
 */
#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "core/session.hpp"

namespace core::session {

read::Result<ContainerInfo> ContainerInfo::deserialize(const nlohmann::json& value) {
  return read::from_value<ContainerInfo>(value);
}

read::Result<SessionMeta> SessionMeta::deserialize(const nlohmann::json& value) {
  return read::from_value<SessionMeta>(value);
}

// Empty texts are written too, so a container has the same five keys whatever it holds.
nlohmann::ordered_json to_json(const ContainerInfo& container) {
  nlohmann::ordered_json out;
  out["name"] = container.name;
  out["label"] = container.label;
  out["containerHome"] = container.container_home;
  out["hostHome"] = container.host_home;
  out["runDir"] = container.run_dir;
  return out;
}

nlohmann::ordered_json to_json(const SessionMeta& meta) {
  nlohmann::ordered_json out;
  // Only for members the header declares as defaulted. Leaving out a required one, such as cwd,
  // would make the result unreadable.
  auto text_if_given = [&](const char* key, const std::string& text) {
    if (!text.empty()) out[key] = text;
  };
  auto true_if_set = [&](const char* key, bool flag) {
    if (flag) out[key] = true;
  };
  out["id"] = meta.id;
  text_if_given("backend", meta.backend);
  out["cwd"] = meta.cwd;
  out["projectName"] = meta.project_name;
  out["projectPath"] = meta.project_path;
  out["projectHidden"] = meta.project_hidden;
  out["name"] = meta.name;
  out["preview"] = meta.preview;
  out["updatedAt"] = meta.updated_at;
  out["updatedUnixMs"] = meta.updated_unix_ms;
  text_if_given("provider", meta.provider);
  text_if_given("modelId", meta.model_id);
  text_if_given("thinking", meta.thinking);
  out["messageCount"] = meta.message_count;
  out["hasImages"] = meta.has_images;
  out["status"] = name(meta.status);
  out["managed"] = meta.managed;
  true_if_set("working", meta.working);
  true_if_set("external", meta.external);
  true_if_set("busy", meta.busy);
  out["pinned"] = meta.pinned;
  out["archived"] = meta.archived;
  // A missing container gets no key at all, rather than a null.
  if (meta.container) out["container"] = to_json(*meta.container);
  return out;
}

std::string to_text(const SessionMeta& meta) { return base::json::dump(to_json(meta)); }

}  // namespace core::session

namespace core::read {

// The header declares these extern, so other sources rely on the definitions made here and would
// not link without them.
template Result<session::ContainerInfo> read_record<session::ContainerInfo>(Input&);
template Result<session::SessionMeta> read_record<session::SessionMeta>(Input&);

}  // namespace core::read
