#pragma once
// The window-reference service: references from a chat to a window of another application on this
// Mac, each a record with a screenshot taken when it was attached, served to the relay as its window
// service. Records and screenshots live in one owner-only folder; files older than 14 days go when the
// service opens. The window features themselves are the macOS layer's, over its window system.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mac/mac_error.hpp"
#include "mac/timings.hpp"
#include "mac/window_system.hpp"
#include "relay/error.hpp"
#include "relay/windows/service.hpp"
#include "store/window_refs.hpp"

namespace app::windows {

// Screenshots' longer sides: references and fresh captures, and previews.
inline constexpr std::uint32_t kReferenceSide = 2048;
inline constexpr std::uint32_t kPreviewSide = 560;
// References one prompt may carry.
inline constexpr std::size_t kMaxPromptReferences = 4;

// A missing permission is a refusal (403); every other failure of the layer is a bad request (400).
relay::ApiError api_error(const mac::MacError& error);

class WindowReferences final : public relay::windows::WindowService {
 public:
  // Makes the folder owner-only and prunes it; `source_machine_id` is this Mac's.
  static std::expected<std::shared_ptr<WindowReferences>, relay::ApiError> open(
      const std::filesystem::path& folder, std::string source_machine_id, std::shared_ptr<mac::WindowSystem> system,
      mac::Timings timings = {});

  std::expected<core::window::WindowReference, relay::ApiError> inspect(const std::string& session_id,
                                                                        const std::string& reference_id) override;
  std::expected<relay::windows::Capture, relay::ApiError> capture(const std::string& session_id,
                                                                  const std::string& reference_id,
                                                                  bool fresh) override;
  std::expected<core::window::WindowReference, relay::ApiError> focus(const std::string& session_id,
                                                                      const std::string& reference_id) override;
  std::expected<relay::windows::WindowList, relay::ApiError> list(bool request_permission) override;
  std::expected<std::string, relay::ApiError> preview(std::uint32_t window_id) override;
  std::expected<relay::windows::CreatedReference, relay::ApiError> create_reference(
      const std::string& session_id, const std::string& source_machine_id, std::uint32_t window_id) override;
  core::window::WindowPermissions request_accessibility() override;
  std::expected<relay::windows::PromptContext, relay::ApiError> prompt_context(
      const std::string& session_id, const std::vector<std::string>& reference_ids) override;

 private:
  WindowReferences(std::filesystem::path folder, std::string source_machine_id,
                   std::shared_ptr<mac::WindowSystem> system, mac::Timings timings);

  std::expected<core::window::WindowReference, relay::ApiError> read(const std::string& session_id,
                                                                     const std::string& reference_id) const;
  std::expected<core::window::WindowCandidate, relay::ApiError> listed_window(std::uint32_t window_id);
  std::expected<std::string, relay::ApiError> capture_into(const core::window::WindowCandidate& window,
                                                           const std::filesystem::path& path,
                                                           std::uint32_t longest_side);
  std::expected<std::string, relay::ApiError> baseline(const core::window::WindowReference& reference) const;

  const std::filesystem::path folder_;
  const std::string source_machine_id_;
  const store::WindowReferenceStore store_;
  const std::shared_ptr<mac::WindowSystem> system_;
  const mac::Timings timings_;
};

}  // namespace app::windows
