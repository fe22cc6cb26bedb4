/*
 * Keeps pictures and records of windows that a chat refers to, and answers requests to list,
 * preview, attach, inspect, recapture and focus them. Attaching looks the window up, captures it
 * into the folder and saves a record; later calls start from that record, found by session and
 * reference id. Pictures and records share one folder, and each picture's file name comes from a
 * reference or window id. Failures of the system layer are mapped by api_error, while store and
 * file failures get their status where they occur.
 */
#include "app/windows/window_references.hpp"

#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "app/windows/prompt_block.hpp"
#include "base/crypto/random_uuid.hpp"
#include "base/fs/read_file.hpp"
#include "base/os_error.hpp"
#include "base/text/base64.hpp"
#include "base/text/hex.hpp"
#include "base/try.hpp"
#include "mac/accessibility/accessibility.hpp"
#include "mac/capture/capture.hpp"
#include "mac/permissions/permissions.hpp"
#include "mac/windows/windows.hpp"
#include "pi/now.hpp"
#include "store/atomic.hpp"

namespace app::windows {
namespace {

using core::window::WindowCandidate;
using core::window::WindowReference;
using relay::ApiError;

// One text for a file name that is refused and for a file that cannot be read, so the answer does
// not tell which it was.
constexpr std::string_view kUnreadableBaseline = "the saved screenshot is unreadable";

std::string data_url(std::string_view png) { return "data:image/png;base64," + base::base64::encode(png); }

// "wr_" and the 32 hex digits of a random version-4 UUID.
std::expected<std::string, ApiError> new_reference_id() {
  const auto uuid = base::crypto::random_uuid_v4();
  if (!uuid) return std::unexpected(ApiError{500, base::os_error_text(uuid.error())});
  return "wr_" + base::hex::encode(*uuid);
}

// A baseline's file name, when it names a file of the folder itself: a stored record could
// otherwise make any readable file this chat's screenshot.
std::optional<std::string> baseline_name(std::string_view file) {
  while (file.starts_with('/')) file.remove_prefix(1);
  if (file.empty() || file.find('/') != std::string_view::npos || file.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(file);
}

}  // namespace

// A refused permission becomes 403, so a client can tell it from the other system failures, which
// are 400. The message is passed on in both cases.
ApiError api_error(const mac::MacError& error) {
  const bool refused = error.as<mac::MacError::PermissionDenied>() != nullptr;
  return ApiError{static_cast<std::uint16_t>(refused ? 403 : 400), error.message()};
}

WindowReferences::WindowReferences(std::filesystem::path folder, std::string source_machine_id,
                                   std::shared_ptr<mac::WindowSystem> system, mac::Timings timings)
    : folder_(std::move(folder)),
      source_machine_id_(std::move(source_machine_id)),
      store_(folder_),
      system_(std::move(system)),
      timings_(timings) {}

// Prepares the folder before the service exists, so an instance obtained here starts with a
// directory that could be made. Old records are pruned once per opening, against the time taken at
// the start.
std::expected<std::shared_ptr<WindowReferences>, ApiError> WindowReferences::open(
    const std::filesystem::path& folder, std::string source_machine_id, std::shared_ptr<mac::WindowSystem> system,
    mac::Timings timings) {
  const auto now = std::chrono::system_clock::now();
  if (folder.empty()) return std::unexpected(ApiError{500, "window reference directory is required"});
  if (auto made = store::atomic::ensure_directory(folder); !made) {
    return std::unexpected(ApiError{500, made.error().message()});
  }
  std::shared_ptr<WindowReferences> service(
      new WindowReferences(folder, std::move(source_machine_id), std::move(system), timings));
  service->store_.prune(now);
  return service;
}

// Every failure of the store becomes 403 with the store's message. The other methods that take a
// reference id come through here, so the session is part of each lookup.
std::expected<WindowReference, ApiError> WindowReferences::read(const std::string& session_id,
                                                                const std::string& reference_id) const {
  auto reference = store_.read(session_id, reference_id);
  if (!reference) return std::unexpected(ApiError{403, reference.error().message()});
  return std::move(*reference);
}

// Takes a new list on each call, because a window id from an earlier list may belong to a window
// closed since. It passes false, so a lookup does not ask the user for permission.
std::expected<WindowCandidate, ApiError> WindowReferences::listed_window(std::uint32_t window_id) {
  auto listed = mac::windows::list_windows(*system_, false, timings_);
  if (!listed) return std::unexpected(api_error(listed.error()));
  for (auto& window : listed->windows) {
    // Moving out of the list is fine, as the list is dropped on return.
    if (window.window_id == window_id) return std::move(window);
  }
  return std::unexpected(ApiError::bad_request("that window is no longer open"));
}

// The capture goes through a file: the system writes the PNG to `path` and the bytes are read back
// from there. The file stays afterwards, so a caller that wants only the bytes must remove it.
std::expected<std::string, ApiError> WindowReferences::capture_into(const WindowCandidate& window,
                                                                    const std::filesystem::path& path,
                                                                    std::uint32_t longest_side) {
  const auto captured =
      mac::capture::capture_window(*system_, mac::WindowTarget::of(window), path, longest_side, timings_);
  if (!captured) return std::unexpected(api_error(captured.error()));
  auto bytes = base::fs::read_file(path);
  if (!bytes) return std::unexpected(ApiError{500, base::os_error_text(bytes.error())});
  return std::move(*bytes);
}

// The recorded name is tested before it is joined to the folder, so the path that is read stays
// directly inside it.
std::expected<std::string, ApiError> WindowReferences::baseline(const WindowReference& reference) const {
  const auto name = baseline_name(reference.baseline.file);
  if (!name) return std::unexpected(ApiError{500, std::string(kUnreadableBaseline)});
  auto bytes = base::fs::read_file(folder_ / *name);
  if (!bytes) return std::unexpected(ApiError{500, std::string(kUnreadableBaseline)});
  return std::move(*bytes);
}

std::expected<WindowReference, ApiError> WindowReferences::inspect(const std::string& session_id,
                                                                   const std::string& reference_id) {
  return read(session_id, reference_id);
}

std::expected<relay::windows::Capture, ApiError> WindowReferences::capture(const std::string& session_id,
                                                                          const std::string& reference_id,
                                                                          bool fresh) {
  auto reference = TRY(read(session_id, reference_id));
  // Tested before either picture is chosen, so a reference from another machine is refused even
  // when its attached picture would do. Window ids mean something only on the machine that issued
  // them.
  if (reference.source_machine_id != source_machine_id_) {
    return std::unexpected(ApiError::bad_request("the source Mac for this window reference is unavailable"));
  }
  if (fresh) {
    // A window that cannot be captured now still has its picture from when it was attached.
    if (auto latest = capture_into(reference.window, folder_ / (reference.id + "-latest.png"), kReferenceSide)) {
      // The reference is moved only on success, so it is still whole for the fallback below. The
      // last value tells the two pictures apart: false for a new one, true for the baseline.
      return relay::windows::Capture{std::move(reference), std::move(*latest), false};
    }
  }
  auto attached = TRY(baseline(reference));
  return relay::windows::Capture{std::move(reference), std::move(attached), true};
}

std::expected<WindowReference, ApiError> WindowReferences::focus(const std::string& session_id,
                                                                 const std::string& reference_id) {
  auto reference = TRY(read(session_id, reference_id));
  // The target is made from the window as it was recorded when attached, without a new listing.
  if (auto focused = mac::accessibility::focus_window(*system_, mac::WindowTarget::of(reference.window)); !focused) {
    return std::unexpected(api_error(focused.error()));
  }
  return reference;
}

// Only here does the caller decide whether listing may ask for permission. The permission states
// are returned with the windows.
std::expected<relay::windows::WindowList, ApiError> WindowReferences::list(bool request_permission) {
  auto listed = mac::windows::list_windows(*system_, request_permission, timings_);
  if (!listed) return std::unexpected(api_error(listed.error()));
  return relay::windows::WindowList{
      .permissions = {.screen_recording = listed->screen_recording, .accessibility = listed->accessibility},
      .windows = std::move(listed->windows)};
}

std::expected<std::string, ApiError> WindowReferences::preview(std::uint32_t window_id) {
  const auto window = TRY(listed_window(window_id));
  const auto path = folder_ / ("window-preview-" + std::to_string(window_id) + ".png");
  auto png = capture_into(window, path, kPreviewSide);
  std::error_code ignored;
  // Runs before the result is tested, so a failed capture leaves no file behind either. The
  // overload with an error code does not throw, and a failed removal does not spoil a good
  // picture.
  std::filesystem::remove(path, ignored);
  if (!png) return std::unexpected(png.error());
  return data_url(*png);
}

std::expected<relay::windows::CreatedReference, ApiError> WindowReferences::create_reference(
    const std::string& session_id, const std::string& source_machine_id, std::uint32_t window_id) {
  // An empty id stands for this machine; the record below gets the service's own id in either
  // case.
  if (!source_machine_id.empty() && source_machine_id != source_machine_id_) {
    return std::unexpected(ApiError::bad_request("window references must be created by the Mac that owns the window"));
  }
  // The steps are in order of need: the window must still be open, the id names the file, and the
  // record is saved only after the picture has been written and read back. A saved record
  // therefore does not name a picture that failed to be captured.
  auto window = TRY(listed_window(window_id));
  const auto id = TRY(new_reference_id());
  const std::string file = id + "-attached.png";
  const auto png = TRY(capture_into(window, folder_ / file, kReferenceSide));
  // One time for both fields, so the window's data and its picture carry the same moment.
  const std::string now = pi::now_rfc3339_nanos();
  WindowReference reference{
      .id = id,
      .session_id = session_id,
      .source_machine_id = source_machine_id_,
      .observed_at = now,
      .window = std::move(window),
      .baseline = {.file = file, .mime_type = "image/png", .captured_at = now},
  };
  // Saving must precede the move into the answer below, which empties the reference.
  if (auto saved = store_.save(reference); !saved) return std::unexpected(ApiError{500, saved.error().message()});
  return relay::windows::CreatedReference{std::move(reference), data_url(png)};
}

core::window::WindowPermissions WindowReferences::request_accessibility() {
  // An error counts as not granted. Screen recording is only queried, not requested.
  const bool trusted = mac::permissions::request_accessibility(*system_).value_or(false);
  return {.screen_recording = system_->screen_capture_access(), .accessibility = trusted};
}

std::expected<relay::windows::PromptContext, ApiError> WindowReferences::prompt_context(
    const std::string& session_id, const std::vector<std::string>& reference_ids) {
  // The limit applies to the ids as sent, before duplicates are dropped, so a list that is too
  // long is refused even if it repeats one id.
  if (reference_ids.size() > kMaxPromptReferences) {
    return std::unexpected(ApiError::bad_request("attach up to " + std::to_string(kMaxPromptReferences) +
                                                 " window references at a time"));
  }
  relay::windows::PromptContext context;
  std::set<std::string> seen;
  for (const auto& reference_id : reference_ids) {
    // A repeated id is used once, at its first place: A, B, A gives two blocks and two images.
    if (!seen.insert(reference_id).second) continue;
    // The first id that cannot be read, or whose picture cannot, ends the whole call with its
    // error; no partial context is returned.
    const auto reference = TRY(read(session_id, reference_id));
    const auto png = TRY(baseline(reference));
    if (!context.text.empty()) context.text += "\n\n";
    context.text += prompt_block(reference);
    // One image is added per block and in the same order, which the block's words about "the
    // following image" rely on. It is the saved baseline, not a new capture.
    context.images.push_back(
        nlohmann::json{{"data", base::base64::encode(png)}, {"mimeType", "image/png"}, {"type", "image"}});
  }
  return context;
}

}  // namespace app::windows
