#pragma once
// Puts a new executable in place of the installed one at once: the bytes go to a new file beside it, in
// the same folder, take the old file's permissions, reach the disk, and are renamed over it. A running
// copy keeps its own file; the next start runs the new one. A failure leaves the old file as it was.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app::updates {

std::expected<void, std::string> replace_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace app::updates
