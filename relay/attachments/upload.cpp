/*
 * Checks a prompt's documents one at a time and writes each into a newly made folder named by a
 * random UUID. The file count is checked before anything touches the disk, and sizes are checked
 * before each decode. A guard owns the folder until every document is stored, so any early return
 * removes it along with the files already written.
 */
#include "relay/attachments/upload.hpp"

#include "base/crypto/random_uuid.hpp"
#include "base/os_error.hpp"
#include "base/text/base64.hpp"
#include "core/attachments.hpp"
#include "relay/attachments/decoded_size.hpp"
#include "store/atomic.hpp"
#include "store/error.hpp"

namespace relay::attachments {

namespace {

// Removes the folder with what was written into it, unless the upload succeeded.
class FolderGuard {
 public:
  explicit FolderGuard(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~FolderGuard() {
    if (kept_) return;
    // The overload taking an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // A copy would remove the folder a second time, even after the original was told to keep it.
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  void keep() { kept_ = true; }

 private:
  std::filesystem::path folder_;
  bool kept_ = false;
};

// Decodes one document after both size limits pass. `total` is the running sum shared by the whole
// prompt and grows only when the document fits: with 30 MB counted, a 12 MB file passes the first
// limit but fails the second.
std::expected<std::string, ApiError> store_document(const core::protocol::RelayDocument& document,
                                                    std::uint64_t& total) {
  const auto estimate = estimated_decoded_size(document.data);
  if (estimate > kMaxFileBytes) return std::unexpected(ApiError::bad_request("Each file must be at most 12 MB."));
  if (total + estimate > kMaxTotalBytes) {
    return std::unexpected(ApiError::bad_request("Attachments must be at most 40 MB total."));
  }
  total += estimate;
  auto bytes = base::base64::decode(document.data);
  if (!bytes) return std::unexpected(ApiError::bad_request("Invalid document encoding."));
  return std::move(*bytes);
}

}  // namespace

std::expected<Upload, ApiError> Upload::save(const std::filesystem::path& support,
                                             const std::vector<core::protocol::RelayDocument>& documents,
                                             std::size_t image_count, std::uint64_t image_bytes) {
  // Images count too: four images and three documents make seven and are refused.
  if (image_count + documents.size() > kMaxFiles) {
    return std::unexpected(ApiError::bad_request("Attach up to six files per message."));
  }
  const auto uuid = base::crypto::random_uuid_v4();
  if (!uuid) return std::unexpected(ApiError{500, base::os_error_text(uuid.error())});
  Upload upload{.folder = support / "attachments" / base::text::write_uuid(*uuid), .entries = {}};
  if (auto made = store::atomic::ensure_directory(upload.folder); !made) {
    return std::unexpected(ApiError::from(made.error()));
  }
  // Made only once the folder exists; from here each failing return cleans up.
  FolderGuard guard(upload.folder);
  std::uint64_t total = image_bytes;
  for (std::size_t n = 1; const auto& document : documents) {
    auto bytes = store_document(document, total);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Runs on the decoded bytes and supplies the extension for the stored file.
    const auto extension = core::attachments::validate_document(document.name, *bytes);
    if (!extension) return std::unexpected(ApiError::bad_request(std::string(extension.error())));
    // Files are named by position, such as "1.pdf". Two documents of the same name therefore do
    // not collide, and the sender's name never becomes part of the path.
    const auto path = upload.folder / (std::to_string(n++) + "." + std::string(*extension));
    if (auto written = store::atomic::write_atomic(path, *bytes, ".upload-", ".tmp", "save chat attachment");
        !written) {
      return std::unexpected(ApiError::from(written.error()));
    }
    upload.entries.push_back({{"attached", true}, {"name", document.name}, {"path", path.string()}});
  }
  // Must stay after the loop, since one refused document discards them all.
  guard.keep();
  return upload;
}

}  // namespace relay::attachments
