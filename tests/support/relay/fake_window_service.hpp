#pragma once
// The relay's window service for tests, over a real WindowReferenceStore in a folder of the test's:
// two listed windows, fixed small PNGs for the attached and the fresh pictures, references of this
// Mac made by `create_reference`, references of another Mac put in by the test, and a failure of the
// test's choice for any operation. Every call is recorded as one line of text.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "relay/windows/service.hpp"
#include "store/window_refs.hpp"

namespace test_support::relay {

class FakeWindowService : public ::relay::windows::WindowService {
 public:
  static constexpr std::string_view kThisMac = "this-mac";
  static constexpr std::string_view kOtherMac = "other-mac";
  static constexpr std::string_view kObservedAt = "2026-03-04T05:06:07Z";
  static constexpr std::uint32_t kEditorWindow = 7;
  static constexpr std::uint32_t kTerminalWindow = 9;

  enum class Operation { inspect, focus, capture, fresh_capture, list, preview, create_reference, prompt_context };

  // Makes the folder when missing.
  explicit FakeWindowService(std::filesystem::path folder);

  // 88 and 89 bytes, so their Base64 texts end in "==" and "=".
  static const std::string& attached_png();
  static const std::string& latest_png();
  static std::string data_url(std::string_view png);

  // The operation fails with `error` from now on; `fresh_capture` makes a screenshot fall back to the
  // attached picture instead.
  void fail(Operation operation, ::relay::ApiError error);
  void set_permissions(core::window::WindowPermissions permissions);
  // Stores a reference of `kOtherMac` for the chat, with its attached picture, and answers it.
  core::window::WindowReference add_foreign_reference(const std::string& session_id);
  // "inspect <chat> <id>", "capture <chat> <id> fresh|attached", "list true|false", "create <chat>
  // '<source>' <window>", …, oldest first.
  std::vector<std::string> calls() const;
  const std::filesystem::path& folder() const { return folder_; }

  std::expected<core::window::WindowReference, ::relay::ApiError> inspect(const std::string& session_id,
                                                                           const std::string& reference_id) override;
  std::expected<core::window::WindowReference, ::relay::ApiError> focus(const std::string& session_id,
                                                                         const std::string& reference_id) override;
  std::expected<::relay::windows::Capture, ::relay::ApiError> capture(const std::string& session_id,
                                                                      const std::string& reference_id,
                                                                      bool fresh) override;
  std::expected<::relay::windows::WindowList, ::relay::ApiError> list(bool request_permission) override;
  std::expected<std::string, ::relay::ApiError> preview(std::uint32_t window_id) override;
  std::expected<::relay::windows::CreatedReference, ::relay::ApiError> create_reference(
      const std::string& session_id, const std::string& source_machine_id, std::uint32_t window_id) override;
  core::window::WindowPermissions request_accessibility() override;
  std::expected<::relay::windows::PromptContext, ::relay::ApiError> prompt_context(
      const std::string& session_id, const std::vector<std::string>& reference_ids) override;

  // The two listed windows: the editor shows a document in a workspace, the terminal nothing.
  static std::vector<core::window::WindowCandidate> windows();

 private:
  std::expected<void, ::relay::ApiError> check(Operation operation, std::string call);
  std::expected<core::window::WindowReference, ::relay::ApiError> read(const std::string& session_id,
                                                                        const std::string& reference_id) const;
  core::window::WindowReference store_new(const std::string& session_id, const std::string& source,
                                          const core::window::WindowCandidate& window);

  const std::filesystem::path folder_;
  store::WindowReferenceStore store_;
  mutable std::mutex mutex_;
  std::map<Operation, ::relay::ApiError> failures_;
  core::window::WindowPermissions permissions_{.screen_recording = true, .accessibility = false};
  std::vector<std::string> calls_;
  unsigned made_ = 0;
};

}  // namespace test_support::relay
