#pragma once
// The file kinds by which listings, searches and the viewer judge a file, and the listing entry of a
// file of a kind or of a folder.
#include <optional>
#include <string_view>

#include "core/document_entry.hpp"
#include "core/markdown.hpp"

namespace pi::documents {

// The kind and media type of the path's extension, or none when the extension has no kind.
std::optional<core::markdown::FileType> file_type(std::string_view path);

// Source code is listed nowhere, though the viewer shows it as text.
bool is_code_file(std::string_view path);

// The kinds the side panel shows without editing: every kind but Markdown and folders.
bool viewable_kind(core::markdown::FileKind kind);

// Images are marked, Markdown files carry nothing, other kinds their name.
core::protocol::DocumentEntry file_entry(std::string path, core::markdown::FileKind kind);

core::protocol::DocumentEntry folder_entry(std::string path);

}  // namespace pi::documents
