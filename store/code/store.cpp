/*
 * Opens the store's database file and holds the result, whether a connection or an error text, in
 * the state that the operations use. The folder and the file are made private first, then SQLite
 * opens the file and the schema is applied. The first failing step ends the sequence, and its text
 * becomes the state of an unavailable store.
 */
#include "store/code/store.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.hpp"
#include "base/try.hpp"
#include "store/code/locked.hpp"
#include "store/code/schema.hpp"
#include "store/files.hpp"

namespace store::code {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, const std::string& reason) {
  return std::string(what) + " " + files::path_text(path) + ": " + reason;
}

// Made 0600 before SQLite first opens it: SQLite gives the -wal and -shm files the database's mode.
Result<void> create_owner_only(const std::filesystem::path& path) {
  // Without O_EXCL or O_TRUNC, an existing database is opened with its contents and mode
  // untouched; the mode given here applies to a new file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failure("could not create the database", path, base::last_os_error_text()));
  ::close(fd);
  return {};
}

// The database and those of its companions that exist; a file made wider earlier is narrowed again.
Result<void> make_owner_only(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto file = path;
    file += suffix;
    // A missing companion is normal, but the empty suffix stands for the database itself, which
    // has to exist.
    if (::chmod(file.c_str(), 0600) != 0 && (errno != ENOENT || *suffix == '\0')) {
      return std::unexpected(failure("could not make owner-only", file, base::last_os_error_text()));
    }
  }
  return {};
}

Result<sqlite::Database> open_database(const std::filesystem::path& path, const Timings& timings) {
  if (path.has_parent_path()) {
    if (auto made = files::create_private_directories(path.parent_path()); !made) {
      return std::unexpected(failure("could not create the folder", path.parent_path(), base::os_error_text(made.error())));
    }
  }
  TRY(create_owner_only(path));
  TRY(make_owner_only(path));
  auto database = TRY(sqlite::Database::open(path, timings.busy_timeout));
  TRY(apply_schema(database));
  // Repeated because opening and the schema batch may have brought companion files into being.
  TRY(make_owner_only(path));
  return database;
}

}  // namespace

CodeStore CodeStore::open(const std::filesystem::path& database, Timings timings) {
  auto opened = open_database(database, timings);
  if (!opened) return CodeStore(std::make_unique<State>(std::move(opened).error()));
  return CodeStore(std::make_unique<State>(std::move(*opened)));
}

CodeStore::CodeStore(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because the header merely declares State, and destroying it through the
// unique_ptr needs its full definition.
CodeStore::CodeStore(CodeStore&&) noexcept = default;
CodeStore& CodeStore::operator=(CodeStore&&) noexcept = default;
CodeStore::~CodeStore() = default;

}  // namespace store::code
