/*
 * Reduces a path text to one relative to the root, or refuses it. `normalize_path` expands "~/",
 * resolves the parent of an absolute path, strips the root's components and then works off ".." on
 * a stack. `document_path` adds the Markdown rule on top, and `within_root` shares the component
 * comparison. Components are views, so the string they were split from has to stay alive and
 * unchanged while they are used.
 */
#include "pi/documents/path.hpp"

#include <optional>
#include <vector>

#include "base/env/home.hpp"
#include "base/text/concat.hpp"
#include "base/text/lowercase.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "pi/documents/components.hpp"
#include "pi/documents/errors.hpp"
#include "pi/documents/real_path.hpp"

namespace pi::documents {
namespace {

std::string join(const std::vector<std::string_view>& names, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '/';
    text += names[i];
  }
  return text;
}

std::string expand_home(std::string_view text) {
  // Only a leading "~/" is expanded. A lone "~" or "~name" is an ordinary file name, and so is the
  // whole text when no home folder is known.
  if (!text.starts_with("~/")) return std::string(text);
  const auto home = base::env::home_directory();
  if (!home) return std::string(text);
  return (*home / text.substr(2)).string();
}

// The parent folder of an absolute path is resolved so that a root reached through a link still
// matches; the last component is left alone, as it may not exist yet or may be a link itself.
std::string resolve_parent(std::string path) {
  const Components parts = split_components(path);
  // Without a last name, as in "/", or with ".." there, no file name can be set apart from its
  // parent, so the text goes on as it is.
  if (parts.names.empty() || parts.names.back() == "..") return path;
  // For "/w/docs/a.md" this is "/w/docs"; for "/a.md" nothing is joined and "/" remains.
  const std::string parent = base::text::concat({"/", join(parts.names, parts.names.size() - 1)});
  auto real = real_path(parent);
  // A parent that does not exist yet is no error: the path is compared with the root as it was
  // written.
  if (!real) return path;
  return (*real / std::string(parts.names.back())).string();
}

// The components of the path below the root, or nothing when the path lies elsewhere.
std::optional<std::vector<std::string_view>> below_root(const std::filesystem::path& root,
                                                        const Components& parts) {
  const std::string root_text = root.string();
  const Components root_parts = split_components(root_text);
  if (root_parts.names.size() > parts.names.size()) return std::nullopt;
  // Whole names are compared, so "/work/apple" is not below "/work/app", as a plain prefix test
  // would have it.
  for (std::size_t i = 0; i < root_parts.names.size(); ++i) {
    if (root_parts.names[i] != parts.names[i]) return std::nullopt;
  }
  // Empty when the path is the root itself, which differs from nullopt. The views point into the
  // text behind `parts`, not into the local `root_text`.
  return std::vector<std::string_view>(parts.names.begin() + static_cast<std::ptrdiff_t>(root_parts.names.size()),
                                       parts.names.end());
}

}  // namespace

std::expected<std::string, error::Error> normalize_path(const std::filesystem::path& root, std::string_view text,
                                                        bool allow_root) {
  std::string path = expand_home(text);
  if (path.starts_with('/')) path = resolve_parent(std::move(path));
  const Components parts = split_components(path);
  std::vector<std::string_view> names = parts.names;
  // A relative text skips this, as it is taken to start at the root already.
  if (parts.absolute) {
    auto below = below_root(root, parts);
    if (!below) return std::unexpected(refused(kOutsideRoot));
    names = std::move(*below);
  }

  std::vector<std::string> stack;
  for (const std::string_view name : names) {
    if (name == "..") {
      // A ".." with nothing to cancel is kept, so that climbing out stays visible: "a/../../b"
      // pushes "a", drops it, keeps ".." and ends as "../b", which is refused below. "a/../b.md"
      // ends as "b.md".
      if (stack.empty() || stack.back() == "..") {
        stack.emplace_back("..");
      } else {
        stack.pop_back();
      }
    } else {
      // Bytes that are not UTF-8 are replaced, so the result is valid text but may then name
      // another file than the one given.
      stack.push_back(base::text::decode_utf8_lossy(name));
    }
  }
  std::string relative;
  for (const std::string& name : stack) {
    if (!relative.empty()) relative += '/';
    relative += name;
  }
  // Everything cancelled out, as in "a/..", which means the root.
  if (relative.empty()) relative += '.';
  // ".." components the walk kept climb above the root; the same test refuses a top-level name that
  // merely begins with two dots ("..notes.md").
  if (relative.starts_with("..") || relative.starts_with('/') || (relative == "." && !allow_root)) {
    return std::unexpected(refused(kOutsideRoot));
  }
  return relative;
}

std::expected<std::string, error::Error> document_path(const std::filesystem::path& root, std::string_view text,
                                                       bool folder) {
  std::string relative = TRY(normalize_path(root, text, folder));
  if (!folder) {
    // Already lowercased by `extension`, so "PLAN.MD" passes.
    const std::string dot_extension = extension(relative);
    if (dot_extension != ".md" && dot_extension != ".markdown") return std::unexpected(refused(kNotMarkdownPath));
  }
  return relative;
}

std::string extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot in front marks a hidden file, not an extension: ".md" has none, while "a.tar.GZ" gives
  // ".gz". Dots in folder names do not count, since only the last component is searched.
  if (dot == std::string_view::npos || dot == 0) return {};
  return base::text::lowercase(name.substr(dot));
}

bool within_root(const std::filesystem::path& root, const std::filesystem::path& path) {
  // Kept in a variable because the components are views into it. A ".." is compared like any other
  // name, so callers should pass paths already resolved.
  const std::string path_text = path.string();
  return below_root(root, split_components(path_text)).has_value();
}

}  // namespace pi::documents
