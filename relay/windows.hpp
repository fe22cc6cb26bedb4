#pragma once
// The relay's way to the Mac's window features (window references, previews, captures). The desktop
// side implements it; the relay holds it only when the coding service was started with one.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/error.hpp"

namespace relay::windows {

// What a prompt gains from its window references: a text describing them, and one screenshot image
// object ({"type": "image", "data", "mimeType"}) per distinct reference.
struct PromptContext {
  std::string text;
  std::vector<nlohmann::json> images;
};

class WindowService {
 public:
  virtual ~WindowService() = default;

  virtual std::expected<PromptContext, ApiError> prompt_context(const std::string& session_id,
                                                                const std::vector<std::string>& reference_ids) = 0;
};

using SharedWindowService = std::shared_ptr<WindowService>;

}  // namespace relay::windows
