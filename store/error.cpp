/*
 * Builds I/O errors and turns a StoreError into the text shown to people. The parts stay separate
 * in the variant until message() picks the form for the case held, so callers can still test the
 * kind of failure, as is_not_found does.
 */
#include "store/error.hpp"

#include "base/os_error.hpp"
#include "core/group.hpp"
#include "core/project.hpp"
#include "store/files.hpp"

namespace store {
namespace {

// Joins several lambdas into one callable, so std::visit picks the one whose parameter fits the
// case held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the lambda types be deduced, as they cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

StoreError StoreError::io(std::string action, std::filesystem::path path, std::error_code code) {
  return Io{std::move(action), std::move(path), code, {}};
}

// Takes an errno value, which belongs to the system category; the caller must read it before
// another call changes it.
StoreError StoreError::io(std::string action, std::filesystem::path path, int error_number) {
  return io(std::move(action), std::move(path), std::error_code(error_number, std::system_category()));
}

std::string StoreError::message() const {
  // There is no catch-all lambda, so a case added to the variant without a text here does not
  // compile.
  return std::visit(
      Overloaded{
          [](const Io& e) {
            const std::string source = e.detail.empty() ? base::os_error_text(e.code) : e.detail;
            return e.action + " " + files::path_text(e.path) + ": " + source;
          },
          [](const Json& e) { return e.action + ": " + e.detail; },
          [](const NoHomeDirectory&) { return std::string("home directory is unavailable"); },
          [](const AccessKey& e) { return "create access key: " + e.text; },
          [](const Keychain& e) { return "Keychain: " + e.text; },
          [](const ChatStateUnreadable& e) { return "read chat organization: " + e.text; },
          [](const GroupUnreadable& e) { return "read machine group: " + e.text; },
          [](const GroupStorageUnavailable&) { return std::string("machine group storage is unavailable"); },
          [](const State& e) { return std::string(core::project::message(e.error)); },
          [](const Group& e) { return std::string(core::group::message(e.error)); },
          [](const Pairing& e) { return e.text; },
          [](const Directory& e) { return e.text; },
          [](const InvalidId& e) { return e.text; },
          [](const PathEscape&) { return std::string("path escapes the workspace root"); },
          [](const SessionNotFound&) { return std::string("session was not found"); },
          [](const MissingHeader& e) { return "session header missing in " + files::path_text(e.path); },
      },
      value);
}

// The comparison goes through the portable condition, so codes from the system category match as
// well as generic ones.
bool StoreError::is_not_found() const {
  const auto* io = as<Io>();
  return io != nullptr && io->code == std::errc::no_such_file_or_directory;
}

}  // namespace store
