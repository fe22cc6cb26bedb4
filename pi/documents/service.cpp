/*
 * Runs the document operations of a chat and keeps its reference list on disk. execute takes the
 * documents lock, loads the list, opens the root, resolves the requested path and then branches on
 * the operation. The list is saved only by detach and by an operation that attaches a new
 * document. It is not cached in memory, so execute always starts from the file. A failing step
 * ends the call at once, so the order of the steps decides which error the caller sees.
 */
#include "pi/documents/service.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/fs/read_file.hpp"
#include "base/json/write.hpp"
#include "base/os_error.hpp"
#include "base/sync/fatal_lock.hpp"
#include "base/try.hpp"
#include "core/read.hpp"
#include "pi/documents/errors.hpp"
#include "pi/documents/path.hpp"
#include "pi/documents/reference_list.hpp"
#include "pi/paths.hpp"
#include "store/atomic.hpp"

namespace pi::documents {
namespace {

using core::protocol::DocumentRef;

constexpr std::string_view kLimitReached = "thread document limit reached";
constexpr std::string_view kUnknownOperation = "unknown document operation";

// The system's text of a failed reference-file write, without the store's own framing.
error::Error write_failure(const store::StoreError& failure) {
  // An Io failure without detail falls back to the text of its error code; other failures keep the
  // store's message.
  if (const auto* io = failure.as<store::StoreError::Io>()) {
    return error::Error::general(io->detail.empty() ? base::os_error_text(io->code) : io->detail);
  }
  return error::Error::general(failure.message());
}

}  // namespace

DocumentService::DocumentService(std::filesystem::path root)
    : DocumentService(std::move(root), [] { return std::chrono::steady_clock::now(); }, [] { return paths::new_uuid(); }) {}

DocumentService::DocumentService(std::filesystem::path root, MonotonicClock clock, NameSource names)
    : root_(std::move(root)), clock_(std::move(clock)), names_(std::move(names)) {}

std::expected<nlohmann::json, error::Error> DocumentService::execute(std::string_view session_id,
                                                                     std::string_view working_directory,
                                                                     const DocumentRequest& request) {
  // Held over loading, changing and saving the list. If it were released in between, two calls
  // could each save a list that lacks the other's change.
  const auto held = base::sync::lock_or_abort(documents_lock_);
  std::vector<DocumentRef> references = TRY(refs(session_id));
  const SafeRoot root = TRY(SafeRoot::open(working_directory));
  const std::string& operation = request.operation;
  if (operation == "open") {
    auto viewable = TRY(open_viewable(root, request.path));
    // Without a value the file is not one the panel merely displays, and "open" goes on below as a
    // Markdown document.
    if (viewable) return std::move(*viewable);
  }

  const std::string relative = TRY(document_path(root.path(), request.path, operation == "list"));
  const std::filesystem::path resolved = TRY(root.resolve(relative));
  // Compares the path in the form document_path returned, which is also the form stored when a
  // document is attached.
  const auto attached =
      std::find_if(references.begin(), references.end(), [&](const DocumentRef& ref) { return ref.path == relative; });
  const bool is_attached = attached != references.end();

  if (operation == "detach") {
    if (is_attached) references.erase(attached);
    // Saved even when nothing was removed, so detaching a path that is not attached is no error.
    // The document itself is neither read nor deleted.
    TRY(write_refs(session_id, references));
    return nullptr;
  }
  if (operation == "list") return list(root, resolved, relative, references);
  if (operation == "read") return to_value(TRY(read_markdown(root.path(), resolved, relative)));
  // With 100 documents attached a further one is refused, but those already in the list can still
  // be opened and written.
  if (operation == "open" || operation == "write" || operation == "create") {
    // Tested before anything is written; the list cannot grow meanwhile under the documents lock.
    if (!is_attached && references.size() >= kReferenceLimit) return std::unexpected(refused(kLimitReached));
    if (operation != "open") TRY(write_markdown(root.path(), resolved, relative, request, names_));
    // Reading back before attaching supplies the reply and keeps a document that cannot be read
    // out of the list.
    const DocumentText text = TRY(read_markdown(root.path(), resolved, relative));
    if (!is_attached) {
      references.push_back({relative});
      TRY(write_refs(session_id, references));
    }
    return to_value(text);
  }
  // Reached only after the path was checked, so a bad path is reported ahead of an unknown
  // operation.
  return std::unexpected(refused(kUnknownOperation));
}

std::filesystem::path DocumentService::reference_file(std::string_view session_id) const {
  // If revision() gave other values, existing lists would no longer be found and would read as
  // empty.
  return root_ / (revision(session_id) + ".json");
}

std::expected<std::vector<DocumentRef>, error::Error> DocumentService::refs(std::string_view session_id) const {
  auto bytes = base::fs::read_file(reference_file(session_id));
  if (!bytes) {
    // A chat without a file has no attachments yet. Other read errors must fail, or the next save
    // would replace a list that merely could not be read.
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::vector<DocumentRef>{};
    return std::unexpected(refused_by_os(bytes.error()));
  }
  auto references = core::read::from_text<std::vector<DocumentRef>>(*bytes);
  if (!references) return std::unexpected(refused(references.error().message));
  return std::move(*references);
}

std::expected<void, error::Error> DocumentService::write_refs(std::string_view session_id,
                                                              const std::vector<DocumentRef>& references) const {
  // Owner-only from the start: the list of attached paths is nobody else's business.
  auto written = store::atomic::write_atomic(reference_file(session_id), base::json::dump(to_value(references)), ".refs-", "",
                                             "write thread documents",
                                             [this]() -> std::expected<std::string, std::error_code> { return names_(); });
  if (!written) return std::unexpected(write_failure(written.error()));
  return {};
}

}  // namespace pi::documents
