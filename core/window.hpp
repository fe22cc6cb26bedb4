#pragma once
// References from a chat to a window of another application: the windows offered, the stored
// reference with its baseline screenshot, the paths a window shows, and the reference id rule.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/read.hpp"

namespace core::window {

// A text from a known list that keeps any other text, the empty one included, as it came.
// `Names` gives the known values (`enum class Known`) and their texts (`texts`) in the same order.
template <class Names>
class OpenSet {
 public:
  using Known = typename Names::Known;

  OpenSet() = default;

  static OpenSet from(std::string_view text) {
    OpenSet value;
    value.text_ = std::string(text);
    const auto found = std::find(Names::texts.begin(), Names::texts.end(), text);
    if (found != Names::texts.end()) value.known_ = Known(found - Names::texts.begin());
    return value;
  }

  std::optional<Known> known() const { return known_; }
  const std::string& text() const { return text_; }
  bool operator==(const OpenSet& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  std::optional<Known> known_;
};

struct PathKindNames {
  enum class Known { app_bundle, executable, document, workspace, url };
  static constexpr std::array<std::string_view, 5> texts = {"app_bundle", "executable", "document", "workspace",
                                                            "url"};
};

struct PathConfidenceNames {
  enum class Known { exact, mapped };
  static constexpr std::array<std::string_view, 2> texts = {"exact", "mapped"};
};

using PathKind = OpenSet<PathKindNames>;
using PathConfidence = OpenSet<PathConfidenceNames>;

struct PathEvidence {
  std::string value;  // a path or URL
  PathKind kind;
  PathConfidence confidence;
  std::string source;  // where the path was found
  bool operator==(const PathEvidence&) const = default;
};

// A window's frame. A number that is not finite is written as null, and null reads back as NaN.
struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowBounds&) const = default;
};

struct WindowCandidate {
  std::uint32_t window_id = 0;
  std::int32_t pid = 0;
  std::string title;
  std::string app_name;
  std::string bundle_id;
  std::string app_bundle_path;
  std::string executable_path;
  std::string document_url;
  std::optional<PathEvidence> document;
  std::optional<PathEvidence> workspace;
  std::vector<PathEvidence> code_paths;
  WindowBounds bounds;
  std::int64_t z_index = 0;  // front-to-back position
  bool preferred = false;    // the window offered first
  bool self = false;         // a window of this application itself
  bool operator==(const WindowCandidate&) const = default;
};

struct WindowSnapshot {
  std::string file;
  std::string mime_type;
  std::string captured_at;
  bool operator==(const WindowSnapshot&) const = default;
};

struct WindowReference {
  std::string id;
  std::string session_id;
  std::string source_machine_id;
  std::string observed_at;
  WindowCandidate window;
  WindowSnapshot baseline;
  bool operator==(const WindowReference&) const = default;
};

struct WindowPermissions {
  bool screen_recording = false;
  bool accessibility = false;
};

// "wr_" followed by 32 lowercase hex digits.
bool valid_window_reference_id(std::string_view id);

// Writers as JSON values (members sorted by key), for the relay's answers.
nlohmann::json to_value(const WindowReference& reference);
nlohmann::json to_value(const WindowCandidate& candidate);
nlohmann::json to_value(const WindowSnapshot& snapshot);
nlohmann::json to_value(const WindowBounds& bounds);
nlohmann::json to_value(const PathEvidence& evidence);
nlohmann::json to_value(const std::vector<PathEvidence>& paths);
nlohmann::json to_value(const WindowPermissions& permissions);

// The stored reference file's form: members in declaration order.
nlohmann::ordered_json to_ordered(const WindowReference& reference);

// A frame member: any JSON number, or null for a number that was not finite when written.
read::Result<double> read_bound(read::Input& input);

}  // namespace core::window

namespace core::read {

template <class Names>
struct Reader<window::OpenSet<Names>> {
  static Result<window::OpenSet<Names>> read(Input& input) {
    return window::OpenSet<Names>::from(TRY(read_string(input)));
  }
};

template <>
struct RecordTraits<window::PathEvidence> {
  static constexpr std::string_view name = "PathEvidence";
  static constexpr auto members = std::tuple{
      required("value", &window::PathEvidence::value),
      required("kind", &window::PathEvidence::kind),
      required("confidence", &window::PathEvidence::confidence),
      required("source", &window::PathEvidence::source),
  };
};

template <>
struct RecordTraits<window::WindowBounds> {
  static constexpr std::string_view name = "WindowBounds";
  static constexpr auto members = std::tuple{
      required("x", &window::WindowBounds::x, &window::read_bound),
      required("y", &window::WindowBounds::y, &window::read_bound),
      required("width", &window::WindowBounds::width, &window::read_bound),
      required("height", &window::WindowBounds::height, &window::read_bound),
  };
};

template <>
struct RecordTraits<window::WindowCandidate> {
  static constexpr std::string_view name = "WindowCandidate";
  static constexpr auto members = std::tuple{
      required("windowId", &window::WindowCandidate::window_id),
      required("pid", &window::WindowCandidate::pid),
      defaulted("title", &window::WindowCandidate::title),
      required("appName", &window::WindowCandidate::app_name),
      defaulted("bundleId", &window::WindowCandidate::bundle_id),
      defaulted("appBundlePath", &window::WindowCandidate::app_bundle_path),
      defaulted("executablePath", &window::WindowCandidate::executable_path),
      defaulted("documentUrl", &window::WindowCandidate::document_url),
      optional("document", &window::WindowCandidate::document),
      optional("workspace", &window::WindowCandidate::workspace),
      defaulted("codePaths", &window::WindowCandidate::code_paths),
      required("bounds", &window::WindowCandidate::bounds),
      required("zIndex", &window::WindowCandidate::z_index),
      defaulted("preferred", &window::WindowCandidate::preferred),
      defaulted("self", &window::WindowCandidate::self),
  };
};

template <>
struct RecordTraits<window::WindowSnapshot> {
  static constexpr std::string_view name = "WindowSnapshot";
  static constexpr auto members = std::tuple{
      required("file", &window::WindowSnapshot::file),
      required("mimeType", &window::WindowSnapshot::mime_type),
      required("capturedAt", &window::WindowSnapshot::captured_at),
  };
};

template <>
struct RecordTraits<window::WindowReference> {
  static constexpr std::string_view name = "WindowReference";
  static constexpr auto members = std::tuple{
      required("id", &window::WindowReference::id),
      required("sessionId", &window::WindowReference::session_id),
      required("sourceMachineId", &window::WindowReference::source_machine_id),
      required("observedAt", &window::WindowReference::observed_at),
      required("window", &window::WindowReference::window),
      required("baseline", &window::WindowReference::baseline),
  };
};

// The readers are instantiated once, in core/window/records.cpp.
extern template Result<window::PathEvidence> read_record<window::PathEvidence>(Input&);
extern template Result<window::WindowBounds> read_record<window::WindowBounds>(Input&);
extern template Result<window::WindowCandidate> read_record<window::WindowCandidate>(Input&);
extern template Result<window::WindowSnapshot> read_record<window::WindowSnapshot>(Input&);
extern template Result<window::WindowReference> read_record<window::WindowReference>(Input&);

}  // namespace core::read
