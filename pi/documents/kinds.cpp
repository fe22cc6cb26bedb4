/*
 * Maps a path's extension to a file kind, and a kind to the listing entry that shows it. Only the
 * text of the path is looked at, not the disk.
 */
#include "pi/documents/kinds.hpp"

#include <string>

#include "pi/documents/path.hpp"

namespace pi::documents {
namespace {

using core::markdown::FileKind;

// The extension without its dots: "a.tar.GZ" gives "gz", "name." gives nothing.
std::string bare_extension(std::string_view path) {
  std::string dot_extension = extension(path);
  // `extension` keeps the dot, while the kind tables are asked without it. If there are only dots,
  // the search gives npos and the erase empties the text.
  dot_extension.erase(0, dot_extension.find_first_not_of('.'));
  return dot_extension;
}

}  // namespace

std::optional<core::markdown::FileType> file_type(std::string_view path) {
  const std::string bare = bare_extension(path);
  // A name such as "Makefile" or ".bashrc" has no extension and so no kind.
  if (bare.empty()) return std::nullopt;
  return core::markdown::file_kind(bare);
}

bool is_code_file(std::string_view path) { return core::markdown::is_code(bare_extension(path)); }

bool viewable_kind(FileKind kind) { return kind != FileKind::markdown && kind != FileKind::folder; }

core::protocol::DocumentEntry file_entry(std::string path, FileKind kind) {
  core::protocol::DocumentEntry entry;
  entry.path = std::move(path);
  // An entry says its kind in one place only: the flag for images, the `kind` text for others,
  // neither for Markdown.
  if (kind == FileKind::image) {
    entry.image = true;
  } else if (kind != FileKind::markdown) {
    entry.kind = std::string(core::markdown::file_kind_name(kind));
  }
  return entry;
}

core::protocol::DocumentEntry folder_entry(std::string path) {
  core::protocol::DocumentEntry entry;
  entry.path = std::move(path);
  entry.directory = true;
  return entry;
}

}  // namespace pi::documents
