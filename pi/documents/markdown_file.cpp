/*
 * Reads a Markdown document together with a digest of its bytes, and writes one only through a
 * temporary file in the same folder. The digest is the revision a client hands back when saving,
 * and `unchanged_since_read` compares it with a fresh read. A write checks the revision, fills and
 * flushes the temporary file, then checks again and renames it over the document. A create links
 * the temporary file to the new name instead, which cannot overwrite. Whichever way it ends, the
 * temporary name is removed.
 */
#include "pi/documents/markdown_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/crypto/sha256.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "pi/documents/errors.hpp"
#include "pi/documents/file.hpp"
#include "store/atomic.hpp"

namespace pi::documents {
namespace {

constexpr std::string_view kEditorLimitExceeded = "document exceeds the 2 MiB editor limit";
constexpr std::string_view kNotMarkdownText = "document must be UTF-8 Markdown under 2 MiB";
constexpr std::string_view kLinkedDocument = "open the original Markdown path to edit a symbolic link target";
constexpr std::string_view kChangedOnDisk = "document changed on disk; reload or save your draft as a new file";
constexpr std::string_view kAlreadyExists = "file already exists; open it before editing";

// Flushed before the file gets its final name, so that a crash does not leave the document's name
// on bytes that never reached the disk.
std::expected<void, error::Error> fill_temporary(int fd, std::string_view content) {
  if (auto written = store::atomic::write_all(fd, content); !written) {
    return std::unexpected(failed_by_os(written.error()));
  }
  if (auto flushed = store::atomic::flush_to_disk(fd); !flushed) {
    return std::unexpected(failed_by_os(flushed.error()));
  }
  return {};
}

std::expected<void, error::Error> unchanged_since_read(const std::filesystem::path& root,
                                                       const std::filesystem::path& path, std::string_view relative,
                                                       const std::string& revision) {
  const DocumentText current = TRY(read_markdown(root, path, relative));
  // An empty revision is refused outright: a client that read nothing cannot claim to have seen
  // the content.
  if (revision.empty() || revision != current.revision) return std::unexpected(refused(kChangedOnDisk));
  return {};
}

// The written temporary file takes the document's mode and its place, if the document is still the
// one the client saw.
std::expected<void, error::Error> replace_document(const std::filesystem::path& root,
                                                   const std::filesystem::path& path, std::string_view relative,
                                                   const std::string& revision,
                                                   const std::filesystem::path& temporary) {
  // Checked a second time, as the document may have changed while the temporary file was being
  // written and flushed.
  TRY(unchanged_since_read(root, path, relative, revision));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(failed_by_os(last_os_error()));
  // The mode is set before the rename, so the document does not appear under its name with the
  // temporary 0600. The mask drops the file type bits: 0100644 becomes 0644.
  if (::chmod(temporary.c_str(), info.st_mode & 07777) != 0) return std::unexpected(failed_by_os(last_os_error()));
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(failed_by_os(last_os_error()));
  return {};
}

// The link fails when a file appeared at the path meanwhile; any other failure is the system's own.
std::expected<void, error::Error> link_new_document(const std::filesystem::path& path,
                                                    const std::filesystem::path& temporary) {
  // `link` fails on an existing name where `rename` would replace it, which makes the test for
  // existence and the creation one step.
  if (::link(temporary.c_str(), path.c_str()) == 0) return {};
  if (errno == EEXIST) return std::unexpected(refused(kAlreadyExists));
  return std::unexpected(failed_by_os(last_os_error()));
}

}  // namespace

nlohmann::json to_value(const DocumentText& text) {
  return {{"markdown", text.markdown}, {"path", text.path}, {"revision", text.revision}};
}

std::string revision(std::string_view bytes) { return base::crypto::sha256_hex(bytes); }

std::expected<DocumentText, error::Error> read_markdown(const std::filesystem::path& root,
                                                        const std::filesystem::path& path, std::string_view relative) {
  std::string bytes = TRY(read_limited(root, path, kMarkdownLimit, kEditorLimitExceeded));
  if (!base::text::is_valid_utf8(bytes)) return std::unexpected(refused(kNotMarkdownText));
  // Taken before `bytes` is moved into the result; afterwards there would be nothing left to
  // digest.
  std::string digest = revision(bytes);
  return DocumentText{.path = std::string(relative), .markdown = std::move(bytes), .revision = std::move(digest)};
}

std::expected<void, error::Error> write_markdown(const std::filesystem::path& root, const std::filesystem::path& path,
                                                 std::string_view relative, const DocumentRequest& request,
                                                 const NameSource& names) {
  const bool create = request.operation == "create";
  struct stat own {};
  // `lstat` does not follow a link, so a dangling link also counts as existing and is refused
  // below.
  const bool exists = ::lstat(path.c_str(), &own) == 0;
  // A rename would replace the link itself and leave its target as it was.
  if (exists && S_ISLNK(own.st_mode)) return std::unexpected(refused(kLinkedDocument));
  if (request.markdown.size() > kMarkdownLimit) return std::unexpected(refused(kNotMarkdownText));
  if (create && exists) return std::unexpected(refused(kAlreadyExists));
  // This early check spares a stale write the folders and the temporary file. It also refuses a
  // write to a missing document, so only a create can go on to make new folders.
  if (!create) TRY(unchanged_since_read(root, path, relative, request.revision));

  const std::filesystem::path folder = path.parent_path();
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return std::unexpected(failed_by_os(made));

  // In the document's own folder because `rename` and `link` do not work across file systems.
  const std::filesystem::path temporary = folder / (".pelorin-" + names() + ".tmp");
  base::fs::UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create ? 0666 : 0600));
  // Returns without the unlink at the end: with O_EXCL a failed open created nothing, and a file
  // already holding that name belongs to someone else.
  if (!fd) return std::unexpected(failed_by_os(last_os_error()));
  auto written = fill_temporary(fd.get(), request.markdown);
  // The close is checked because some file systems report a failed write only there. `release`
  // comes first so that the descriptor is not closed twice; if the filling failed, it is skipped
  // and `fd` closes the file itself. An interrupted close is not taken as a failure.
  if (written && ::close(fd.release()) != 0 && errno != EINTR) written = std::unexpected(failed_by_os(last_os_error()));
  if (written) {
    written = create ? link_new_document(path, temporary)
                     : replace_document(root, path, relative, request.revision, temporary);
  }
  // After a rename the name is gone already, after a link the document keeps the file, and after a
  // failure the partial file goes.
  ::unlink(temporary.c_str());
  return written;
}

}  // namespace pi::documents
