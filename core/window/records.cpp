/*
 * Builds the JSON forms of the window records and reads back a frame's numbers. Each builder is a
 * template over the JSON type, so one body serves both forms: nlohmann::json sorts the keys, and
 * ordered_json keeps the order of the assignments. That makes the order of the lines in the
 * builders part of the stored file's form. The public to_value and to_ordered functions mostly
 * just choose the type.
 */
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/window.hpp"

namespace core::window {
namespace {

// The same members, in declaration order for the stored file and sorted for the relay's answers.
template <class Json>
Json number_or_null(double value) {
  // JSON has no NaN or infinity. An infinite value does not survive the round trip: it is written
  // as null, and read_bound turns null into NaN.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

template <class Json>
Json bounds_object(const WindowBounds& bounds) {
  // All four keys are written even when a number is null, since the reader lists each as required.
  Json object = Json::object();
  object["x"] = number_or_null<Json>(bounds.x);
  object["y"] = number_or_null<Json>(bounds.y);
  object["width"] = number_or_null<Json>(bounds.width);
  object["height"] = number_or_null<Json>(bounds.height);
  return object;
}

template <class Json>
Json evidence_object(const PathEvidence& evidence) {
  Json object = Json::object();
  object["value"] = evidence.value;
  // Writes the text and not the known value, so a kind or confidence outside the list is kept as
  // it came.
  object["kind"] = evidence.kind.text();
  object["confidence"] = evidence.confidence.text();
  object["source"] = evidence.source;
  return object;
}

template <class Json>
Json snapshot_object(const WindowSnapshot& snapshot) {
  Json object = Json::object();
  object["file"] = snapshot.file;
  object["mimeType"] = snapshot.mime_type;
  object["capturedAt"] = snapshot.captured_at;
  return object;
}

// Only for keys that the record's reader lists as defaulted; leaving out a required one would make
// the record unreadable.
template <class Json>
void put_unless_empty(Json& object, const char* key, const std::string& text) {
  if (!text.empty()) object[key] = text;
}

template <class Json>
Json candidate_object(const WindowCandidate& candidate) {
  Json object = Json::object();
  object["windowId"] = candidate.window_id;
  object["pid"] = candidate.pid;
  put_unless_empty(object, "title", candidate.title);
  // Required by the reader, so it is written even when empty.
  object["appName"] = candidate.app_name;
  put_unless_empty(object, "bundleId", candidate.bundle_id);
  put_unless_empty(object, "appBundlePath", candidate.app_bundle_path);
  put_unless_empty(object, "executablePath", candidate.executable_path);
  put_unless_empty(object, "documentUrl", candidate.document_url);
  // A missing document or workspace leaves its key out and is not written as null.
  if (candidate.document) object["document"] = evidence_object<Json>(*candidate.document);
  if (candidate.workspace) object["workspace"] = evidence_object<Json>(*candidate.workspace);
  // An empty list is left out like an empty text; the reader has codePaths as defaulted.
  if (!candidate.code_paths.empty()) {
    Json paths = Json::array();
    for (const PathEvidence& evidence : candidate.code_paths) paths.push_back(evidence_object<Json>(evidence));
    object["codePaths"] = std::move(paths);
  }
  object["bounds"] = bounds_object<Json>(candidate.bounds);
  object["zIndex"] = candidate.z_index;
  // False is left out for both flags, which are defaulted in the reader.
  if (candidate.preferred) object["preferred"] = true;
  if (candidate.self) object["self"] = true;
  return object;
}

template <class Json>
Json reference_object(const WindowReference& reference) {
  Json object = Json::object();
  object["id"] = reference.id;
  object["sessionId"] = reference.session_id;
  object["sourceMachineId"] = reference.source_machine_id;
  object["observedAt"] = reference.observed_at;
  // The JSON type is passed down, so the nested objects of the stored file keep their declaration
  // order too.
  object["window"] = candidate_object<Json>(reference.window);
  object["baseline"] = snapshot_object<Json>(reference.baseline);
  return object;
}

}  // namespace

nlohmann::json to_value(const WindowReference& reference) { return reference_object<nlohmann::json>(reference); }
nlohmann::json to_value(const WindowCandidate& candidate) { return candidate_object<nlohmann::json>(candidate); }
nlohmann::json to_value(const WindowSnapshot& snapshot) { return snapshot_object<nlohmann::json>(snapshot); }
nlohmann::json to_value(const WindowBounds& bounds) { return bounds_object<nlohmann::json>(bounds); }
nlohmann::json to_value(const PathEvidence& evidence) { return evidence_object<nlohmann::json>(evidence); }

nlohmann::json to_value(const std::vector<PathEvidence>& paths) {
  // No paths give [] here, whereas a candidate leaves codePaths out.
  nlohmann::json list = nlohmann::json::array();
  for (const PathEvidence& evidence : paths) list.push_back(to_value(evidence));
  return list;
}

nlohmann::json to_value(const WindowPermissions& permissions) {
  // Both flags are written, false included, unlike a candidate's preferred and self.
  return {{"screenRecording", permissions.screen_recording}, {"accessibility", permissions.accessibility}};
}

nlohmann::ordered_json to_ordered(const WindowReference& reference) {
  return reference_object<nlohmann::ordered_json>(reference);
}

read::Result<double> read_bound(read::Input& input) {
  if (TRY(input.peek()) == read::Kind::null) {
    // Peeking only looks at the kind; the null is consumed here so that reading goes on after it.
    TRY(input.read_null());
    // NaN is not equal to itself, so bounds holding one compare unequal even to their own copy.
    return std::numeric_limits<double>::quiet_NaN();
  }
  return read::read_f64(input);
}

}  // namespace core::window

namespace core::read {

// The one place where these readers are instantiated, matching the extern template declarations in
// core/window.hpp.
template Result<window::PathEvidence> read_record<window::PathEvidence>(Input&);
template Result<window::WindowBounds> read_record<window::WindowBounds>(Input&);
template Result<window::WindowCandidate> read_record<window::WindowCandidate>(Input&);
template Result<window::WindowSnapshot> read_record<window::WindowSnapshot>(Input&);
template Result<window::WindowReference> read_record<window::WindowReference>(Input&);

}  // namespace core::read
