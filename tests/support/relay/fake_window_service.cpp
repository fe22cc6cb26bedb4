/*
 * Answers the relay's window calls from two fixed windows and a real reference store. The calls
 * that can fail pass through check() first, which records them and returns the failure the test
 * planned, before any reference is read or made. New references, local or foreign, are written by
 * store_new(), and later calls read them back from the store. One mutex guards the call log, the
 * failures, the permissions and the id counter; it is not recursive, so no method may hold it
 * while calling another that locks it.
 */
#include "tests/support/relay/fake_window_service.hpp"

#include <cstdio>
#include <set>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fs/read_file.hpp"
#include "base/text/base64.hpp"
#include "base/try.hpp"
#include "tests/support/base/files.hpp"

namespace test_support::relay {

namespace {

using ::relay::ApiError;
using core::window::PathEvidence;
using core::window::WindowCandidate;
using core::window::WindowReference;

PathEvidence evidence(std::string value, std::string_view kind) {
  return {.value = std::move(value),
          .kind = core::window::PathKind::from(kind),
          .confidence = core::window::PathConfidence::from("exact"),
          .source = "fake"};
}

std::string_view flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// folder_ is declared before store_, so it is already filled from the moved argument when the
// store is built from it.
FakeWindowService::FakeWindowService(std::filesystem::path folder) : folder_(std::move(folder)), store_(folder_) {
  std::filesystem::create_directories(folder_);
}

const std::string& FakeWindowService::attached_png() {
  // The length is given because the bytes contain zeros: built from the pointer alone, the string
  // would stop after the first eight.
  static const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"
      "\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x07\x74\x45\x58\x74\x54\x69\x74\x6c\x65\x00\x61\x4d\x15\xe5\xfa"
      "\x00\x00\x00\x0c\x49\x44\x41\x54\x78\xda\x63\x50\x48\x38\x00\x00\x01\xe4\x01\x41\xa2\xeb\x32\x0c\x00\x00"
      "\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      88);
  return png;
}

const std::string& FakeWindowService::latest_png() {
  // Differs from the attached picture in content and length, so a test can tell which of the two a
  // capture returned.
  static const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"
      "\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x08\x74\x45\x58\x74\x54\x69\x74\x6c\x65\x00\x62\x62\x07\xb6\xb2"
      "\xdd\x00\x00\x00\x0c\x49\x44\x41\x54\x78\xda\x63\x78\xe0\xa0\x00\x00\x03\x44\x01\x41\x4d\x3c\x43\x3e\x00"
      "\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      89);
  return png;
}

std::string FakeWindowService::data_url(std::string_view png) {
  return "data:image/png;base64," + base::base64::encode(png);
}

std::vector<WindowCandidate> FakeWindowService::windows() {
  WindowCandidate editor;
  editor.window_id = kEditorWindow;
  editor.pid = 4242;
  editor.title = "notes.md";
  editor.app_name = "Editor";
  editor.bundle_id = "com.example.editor";
  editor.app_bundle_path = "/Applications/Editor.app";
  editor.document = evidence("/Users/me/src/notes.md", "document");
  editor.workspace = evidence("/Users/me/src", "workspace");
  // Copies the document and workspace evidence, so both must be set before this line.
  editor.code_paths = {evidence("/Applications/Editor.app", "app_bundle"), *editor.document, *editor.workspace};
  editor.bounds = {.x = 10, .y = 20, .width = 800, .height = 600};
  editor.preferred = true;
  WindowCandidate terminal;
  terminal.window_id = kTerminalWindow;
  terminal.pid = 4343;
  terminal.app_name = "Terminal";
  terminal.bounds = {.x = 0, .y = 0, .width = 640, .height = 480};
  terminal.z_index = 1;
  return {std::move(editor), std::move(terminal)};
}

void FakeWindowService::fail(Operation operation, ApiError error) {
  std::lock_guard lock(mutex_);
  // A second failure for the same operation replaces the first. Entries are not removed again, so
  // a failure lasts as long as the object.
  failures_.insert_or_assign(operation, std::move(error));
}

void FakeWindowService::set_permissions(core::window::WindowPermissions permissions) {
  std::lock_guard lock(mutex_);
  permissions_ = permissions;
}

std::vector<std::string> FakeWindowService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::expected<void, ApiError> FakeWindowService::check(Operation operation, std::string call) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure is looked up, so calls() also shows the calls that failed.
  calls_.push_back(std::move(call));
  const auto failure = failures_.find(operation);
  if (failure != failures_.end()) return std::unexpected(failure->second);
  return {};
}

std::expected<WindowReference, ApiError> FakeWindowService::read(const std::string& session_id,
                                                                 const std::string& reference_id) const {
  auto found = store_.read(session_id, reference_id);
  // Whatever the store's reason, the caller gets a 404 with the store's message.
  if (!found) return std::unexpected(ApiError{404, found.error().message()});
  return std::move(*found);
}

WindowReference FakeWindowService::store_new(const std::string& session_id, const std::string& source,
                                             const WindowCandidate& window) {
  unsigned number = 0;
  {
    std::lock_guard lock(mutex_);
    // Only the counter needs the lock; the files are written after it is released, and each
    // reference still gets a number of its own.
    number = ++made_;
  }
  // "wr_", 32 hexadecimal digits and the closing zero byte fill the 36 exactly. The first
  // reference ends in "01", the tenth in "0a".
  char id[36];
  std::snprintf(id, sizeof id, "wr_%032x", number);
  WindowReference reference{.id = id,
                            .session_id = session_id,
                            .source_machine_id = source,
                            .observed_at = std::string(kObservedAt),
                            .window = window,
                            .baseline = {.file = std::string(id) + "-attached.png",
                                         .mime_type = "image/png",
                                         .captured_at = std::string(kObservedAt)}};
  // The picture is written before the reference is saved, so a reference found in the store
  // already has its file. A failed save throws instead of becoming an ApiError.
  write_text(folder_ / reference.baseline.file, attached_png(), 0600);
  if (auto saved = store_.save(reference); !saved) throw std::runtime_error(saved.error().message());
  return reference;
}

WindowReference FakeWindowService::add_foreign_reference(const std::string& session_id) {
  return store_new(session_id, std::string(kOtherMac), windows().front());
}

std::expected<WindowReference, ApiError> FakeWindowService::inspect(const std::string& session_id,
                                                                    const std::string& reference_id) {
  TRY(check(Operation::inspect, "inspect " + session_id + " " + reference_id));
  return read(session_id, reference_id);
}

std::expected<WindowReference, ApiError> FakeWindowService::focus(const std::string& session_id,
                                                                  const std::string& reference_id) {
  TRY(check(Operation::focus, "focus " + session_id + " " + reference_id));
  // Nothing is brought to the front: the answer is the one inspect() gives, and only the recorded
  // call and the planned failure differ.
  return read(session_id, reference_id);
}

std::expected<::relay::windows::Capture, ApiError> FakeWindowService::capture(const std::string& session_id,
                                                                             const std::string& reference_id,
                                                                             bool fresh) {
  TRY(check(Operation::capture, "capture " + session_id + " " + reference_id + (fresh ? " fresh" : " attached")));
  auto reference = TRY(read(session_id, reference_id));
  // A foreign reference is found in the store but refused here, for fresh and attached pictures
  // alike.
  if (reference.source_machine_id != kThisMac)
    return std::unexpected(ApiError::bad_request("the source Mac for this window reference is unavailable"));
  bool capturable = false;
  {
    std::lock_guard lock(mutex_);
    // A planned fresh_capture failure is looked up here and not through check(): its error is not
    // returned, it only sends the call on to the attached picture. A planned capture failure has
    // already ended the call above.
    capturable = fresh && !failures_.contains(Operation::fresh_capture);
  }
  if (capturable) {
    // The file name needs the id, so this must come before the reference is moved into the result.
    write_text(folder_ / (reference.id + "-latest.png"), latest_png(), 0600);
    return ::relay::windows::Capture{std::move(reference), latest_png(), false};
  }
  // Read from disk and not from attached_png(), so a test that changes the file sees its own
  // bytes, and one that deletes it gets the 500.
  auto baseline = base::fs::read_file(folder_ / reference.baseline.file);
  if (!baseline) return std::unexpected(ApiError{500, "the saved screenshot is unreadable"});
  return ::relay::windows::Capture{std::move(reference), std::move(*baseline), true};
}

std::expected<::relay::windows::WindowList, ApiError> FakeWindowService::list(bool request_permission) {
  TRY(check(Operation::list, "list " + std::string(flag(request_permission))));
  // Locked only after check() has released the mutex; taking it earlier would deadlock.
  std::lock_guard lock(mutex_);
  return ::relay::windows::WindowList{permissions_, windows()};
}

std::expected<std::string, ApiError> FakeWindowService::preview(std::uint32_t window_id) {
  TRY(check(Operation::preview, "preview " + std::to_string(window_id)));
  for (const auto& window : windows()) {
    // Both windows share one picture; ids other than 7 and 9 get the error below.
    if (window.window_id == window_id) return data_url(latest_png());
  }
  return std::unexpected(ApiError::bad_request("that window is no longer open"));
}

std::expected<::relay::windows::CreatedReference, ApiError> FakeWindowService::create_reference(
    const std::string& session_id, const std::string& source_machine_id, std::uint32_t window_id) {
  TRY(check(Operation::create_reference,
            "create " + session_id + " '" + source_machine_id + "' " + std::to_string(window_id)));
  // An empty source counts as this Mac, and the reference is then stored under kThisMac, not under
  // the empty text.
  if (!source_machine_id.empty() && source_machine_id != kThisMac)
    return std::unexpected(ApiError::bad_request("window references must be created by the Mac that owns the window"));
  for (const auto& window : windows()) {
    if (window.window_id != window_id) continue;
    return ::relay::windows::CreatedReference{store_new(session_id, std::string(kThisMac), window),
                                              data_url(attached_png())};
  }
  return std::unexpected(ApiError::bad_request("that window is no longer open"));
}

core::window::WindowPermissions FakeWindowService::request_accessibility() {
  std::lock_guard lock(mutex_);
  // Recorded directly, since this method has no Operation and no way to return an error. Asking
  // changes nothing: the answer is what the test last set.
  calls_.push_back("request_accessibility");
  return permissions_;
}

std::expected<::relay::windows::PromptContext, ApiError> FakeWindowService::prompt_context(
    const std::string& session_id, const std::vector<std::string>& reference_ids) {
  std::string call = "prompt_context " + session_id;
  for (const auto& id : reference_ids) call += " " + id;
  TRY(check(Operation::prompt_context, std::move(call)));
  // Counts the ids as given, duplicates included: the same id five times is refused, while four
  // times gives one text and one image.
  if (reference_ids.size() > 4) return std::unexpected(ApiError::bad_request("attach up to 4 window references at a time"));
  ::relay::windows::PromptContext context;
  std::set<std::string> seen;
  for (const auto& id : reference_ids) {
    if (!seen.insert(id).second) continue;
    auto reference = read(session_id, id);
    // The 404 of read() becomes a bad request with the same message, and one unreadable id
    // discards the whole context.
    if (!reference) return std::unexpected(ApiError::bad_request(reference.error().message));
    // The blank line goes only between entries, so the text neither starts nor ends with one.
    if (!context.text.empty()) context.text += "\n\n";
    context.text += "Window reference " + id + ": " + reference->window.app_name;
    context.images.push_back(
        nlohmann::json{{"type", "image"}, {"data", base::base64::encode(attached_png())}, {"mimeType", "image/png"}});
  }
  return context;
}

}  // namespace test_support::relay
