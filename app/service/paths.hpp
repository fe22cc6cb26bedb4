#pragma once
// Where every role of the executable finds the coding service: the support paths, with an override of
// their base folder for a separate instance (a developer's or a test's), whether those are the default
// paths that the installed service job serves, and files shipped in the Resources folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/paths.hpp"

namespace app::service {

inline constexpr const char* kSupportBaseVariable = "PELORIN_SH_SUPPORT_BASE";
inline constexpr const char* kSessionRootVariable = "PELORIN_SH_SESSION_ROOT";

// Under $PELORIN_SH_SUPPORT_BASE when it is set, which must then be an absolute path (an empty or
// relative base would put the support files wherever the process happens to run); else the defaults.
std::expected<store::SupportPaths, std::string> paths();

// Whether the support folder is the default one, compared component by component.
bool uses_installed_service(const store::SupportPaths& paths);

// <folder of the executable>/../Resources/<relative>, whether or not it exists; the relative text
// unchanged when the executable's path cannot be learned.
std::filesystem::path resource_path(std::string_view relative);

// The running executable, from the operating system.
std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace app::service
