#pragma once
// Documents sent with a prompt, checked against the attachment limits and stored as files of a fresh
// folder under the support folder, so that the agent can open them by path. Blocking file work: run
// it on the blocking pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/protocol.hpp"
#include "relay/error.hpp"

namespace relay::attachments {

inline constexpr std::size_t kMaxFiles = 6;
inline constexpr std::uint64_t kMaxFileBytes = 12 * 1024 * 1024;
inline constexpr std::uint64_t kMaxTotalBytes = 40 * 1024 * 1024;

struct Upload {
  std::filesystem::path folder;
  // {"attached": true, "name": the document's name, "path": the stored file}, in the documents' order.
  std::vector<nlohmann::json> entries;

  // `image_count` and `image_bytes` (decoded) are the prompt's images, which share the limits. A
  // refusal leaves nothing on disk.
  static std::expected<Upload, ApiError> save(const std::filesystem::path& support,
                                              const std::vector<core::protocol::RelayDocument>& documents,
                                              std::size_t image_count, std::uint64_t image_bytes);
};

}  // namespace relay::attachments
