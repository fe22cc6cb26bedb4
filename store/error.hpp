#pragma once
// The one error of the support stores and of the secret store. Each case has one fixed message form;
// the text is built only when the error is shown, so the value stays cheap to pass between threads.
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

namespace core::project {
enum class StateError;
}
namespace core::group {
enum class GroupError;
}

namespace store {

struct StoreError {
  // A file or folder operation failed. `detail`, when set, is a program-made text shown in place of the
  // system's own (for example "no free temporary file name"); `code` still tells what kind of failure it was.
  struct Io {
    std::string action;
    std::filesystem::path path;
    std::error_code code;
    std::string detail;
  };
  // Encoding or decoding a file failed; `detail` is the JSON error's text with its position, if any.
  struct Json {
    std::string action;
    std::string detail;
  };
  struct NoHomeDirectory {};
  struct AccessKey {
    std::string text;
  };
  struct Keychain {
    std::string text;
  };
  struct ChatStateUnreadable {
    std::string text;
  };
  struct GroupUnreadable {
    std::string text;
  };
  struct GroupStorageUnavailable {};
  // The chat organisation's and the machine group's own validation errors, shown unchanged.
  struct State {
    core::project::StateError error;
  };
  struct Group {
    core::group::GroupError error;
  };
  struct Pairing {
    std::string text;
  };
  struct Directory {
    std::string text;
  };
  struct InvalidId {
    std::string text;
  };
  struct PathEscape {};
  struct SessionNotFound {};
  struct MissingHeader {
    std::filesystem::path path;
  };

  using Case = std::variant<Io, Json, NoHomeDirectory, AccessKey, Keychain, ChatStateUnreadable, GroupUnreadable,
                            GroupStorageUnavailable, State, Group, Pairing, Directory, InvalidId, PathEscape,
                            SessionNotFound, MissingHeader>;
  Case value;

  template <class C>
    requires std::is_constructible_v<Case, C&&>
  StoreError(C&& error_case) : value(std::forward<C>(error_case)) {}

  StoreError(core::project::StateError error) : value(State{error}) {}
  StoreError(core::group::GroupError error) : value(Group{error}) {}

  static StoreError io(std::string action, std::filesystem::path path, std::error_code code);
  static StoreError io(std::string action, std::filesystem::path path, int error_number);

  template <class C>
  bool is() const {
    return std::holds_alternative<C>(value);
  }
  template <class C>
  const C* as() const {
    return std::get_if<C>(&value);
  }

  std::string message() const;

  bool is_session_not_found() const { return is<SessionNotFound>(); }
  // An I/O failure because the file or folder did not exist.
  bool is_not_found() const;
};

}  // namespace store
