#pragma once
// The relay's way to the Mac's window features (window references, previews, captures). The desktop
// side implements it; the relay holds it only when the coding service was started with one.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/window.hpp"
#include "relay/error.hpp"

namespace relay::windows {

// What a prompt gains from its window references: a text describing them, and one screenshot image
// object ({"type": "image", "data", "mimeType"}) per distinct reference.
struct PromptContext {
  std::string text;
  std::vector<nlohmann::json> images;
};

// A reference's picture: the PNG file's bytes, and whether it is the one kept when the reference was
// attached rather than a capture made just now.
struct Capture {
  core::window::WindowReference reference;
  std::string png;
  bool stale = true;
};

struct WindowList {
  core::window::WindowPermissions permissions;
  std::vector<core::window::WindowCandidate> windows;
};

// A new reference and the window's picture as attached, as a PNG data URL.
struct CreatedReference {
  core::window::WindowReference reference;
  std::string preview;
};

// Every failure is an ApiError with a message meant for the user; callers that have a status of their
// own for an operation keep only the message.
class WindowService {
 public:
  virtual ~WindowService() = default;

  // The chat's reference from the store.
  virtual std::expected<core::window::WindowReference, ApiError> inspect(const std::string& session_id,
                                                                         const std::string& reference_id) = 0;
  // Brings the reference's window to the front and answers the reference.
  virtual std::expected<core::window::WindowReference, ApiError> focus(const std::string& session_id,
                                                                       const std::string& reference_id) = 0;
  // With `fresh`, a capture made now (stale false) when one can be made; otherwise the attached image.
  virtual std::expected<Capture, ApiError> capture(const std::string& session_id, const std::string& reference_id,
                                                   bool fresh) = 0;
  virtual std::expected<WindowList, ApiError> list(bool request_permission) = 0;
  // The window's picture as a PNG data URL.
  virtual std::expected<std::string, ApiError> preview(std::uint32_t window_id) = 0;
  // An empty `source_machine_id` means this Mac; another Mac's is refused.
  virtual std::expected<CreatedReference, ApiError> create_reference(const std::string& session_id,
                                                                     const std::string& source_machine_id,
                                                                     std::uint32_t window_id) = 0;
  // Asks for the accessibility permission (the system may show its prompt) and reports both.
  virtual core::window::WindowPermissions request_accessibility() = 0;
  virtual std::expected<PromptContext, ApiError> prompt_context(const std::string& session_id,
                                                                const std::vector<std::string>& reference_ids) = 0;
};

using SharedWindowService = std::shared_ptr<WindowService>;

}  // namespace relay::windows
