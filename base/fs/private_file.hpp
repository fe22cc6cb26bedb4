#pragma once
// Files that only this user can have placed or changed: what another local user could plant in a
// shared folder is never read as this user's own. Links are not followed, and what is checked is what
// is read.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace base::fs {

// Whether `folder` is a folder (not a link to one) owned by this process's user that neither its group
// nor others may write to. Refusals: "Operation not permitted" for another owner or a folder others
// may write to, "Too many levels of symbolic links" for a link, "Not a directory".
std::expected<void, std::error_code> check_private_folder(const std::filesystem::path& folder);

// The bytes of a regular file that is owned by this user, that neither its group nor others may write
// to, and whose folder passes check_private_folder. A link in the file's place is refused.
std::expected<std::string, std::error_code> read_private_file(const std::filesystem::path& path);

}  // namespace base::fs
