#pragma once
// What a piece of message text can name: the kind and media type of a file extension, which
// extensions are source code, and whether a token of text is a reference to a file or folder.
#include <optional>
#include <string>
#include <string_view>

namespace core::markdown {

enum class FileKind { markdown, image, folder, pdf, html, text, video, audio };

// The lowercase name by which listings name the kind ("markdown", "image", ...).
std::string_view file_kind_name(FileKind kind);

struct FileType {
  FileKind kind;
  std::string_view media_type;
  bool operator==(const FileType&) const = default;
};

// The extension is given without its "." and compared with its ASCII letters in lowercase. Never
// gives folder.
std::optional<FileType> file_kind(std::string_view extension);

// Source-code extensions, all of kind text, which are not offered as file references.
bool is_code(std::string_view extension);

struct FileCandidate {
  std::string path;  // the token without white space, "file://" and a ":line" or ":line:column" suffix
  FileKind kind;
  bool operator==(const FileCandidate&) const = default;
};

// Whether a token of message text names a file or folder. Plain text files without a "/" qualify only
// with `allow_bare_text`; source code never does.
std::optional<FileCandidate> file_candidate(std::string_view token, bool allow_bare_text);

}  // namespace core::markdown
