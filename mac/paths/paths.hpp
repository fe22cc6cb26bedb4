#pragma once
// The paths behind another application's window: the document it shows turned into a path or URL,
// the Git working tree around that document, and the evidence records a candidate carries.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/window.hpp"

namespace mac::paths {

inline constexpr std::string_view kAppSource = "NSRunningApplication";
inline constexpr std::string_view kDocumentSource = "macOS Accessibility";
inline constexpr std::string_view kWorkspaceSource = "document Git root";
// The application name of a window whose application gives none.
inline constexpr std::string_view kUnknownApplication = "Application";

// A file URL or an absolute path gives a cleaned path of kind document; any other scheme, or text
// that is neither, comes back as it is with kind url. Nothing for empty text, a file URL without a
// path, a bad percent escape, or escapes that decode to bytes that are not UTF-8.
std::optional<std::pair<std::string, core::window::PathKind>> normalize_document_value(std::string_view text);

// Repeated separators, "." and a trailing separator go; ".." removes the name before it (never the
// root). For absolute paths and the empty text, which becomes ".".
std::string clean_path(std::string_view path);

// The nearest folder, from the path's own folder (or the path itself when it is a folder) up to the
// root, that holds a ".git" folder or file; a ".git" symbolic link does not count.
std::optional<std::filesystem::path> nearest_git_root(const std::filesystem::path& path);

// Fills the candidate's evidence from its application, executable and document paths; trims its
// application name, "Application" when nothing is left.
void enrich_window_candidate(core::window::WindowCandidate& candidate);

}  // namespace mac::paths
