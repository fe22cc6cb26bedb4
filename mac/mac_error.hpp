#pragma once
// The one error of the macOS layer. Each case has one fixed text; an operation is a short fixed
// phrase ("listed open windows") and a message a complete text shown as it is.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace mac {

// The permission a PermissionDenied concerns.
enum class Permission { screen_recording, accessibility };

struct MacError {
  struct DesktopAppRequired {
    std::string_view operation;
    std::string text() const;  // "{} requires the macOS desktop app"
    bool operator==(const DesktopAppRequired&) const = default;
  };
  struct PermissionDenied {
    std::string message;
    Permission permission;
    std::string text() const { return message; }
    bool operator==(const PermissionDenied&) const = default;
  };
  struct TimedOut {
    std::string_view operation;
    std::uint64_t seconds;
    std::string text() const;  // "Timed out while macOS {} ({}s)"
    bool operator==(const TimedOut&) const = default;
  };
  struct Unavailable {
    std::string message;
    std::string text() const { return message; }
    bool operator==(const Unavailable&) const = default;
  };
  struct OnMainThread {
    std::string_view operation;
    std::string text() const;  // "{} must not be called on the main thread"
    bool operator==(const OnMainThread&) const = default;
  };
  struct MainRunLoopNotRunning {
    std::string_view operation;
    std::string text() const;  // "{} needs the macOS main run loop, which is not running"
    bool operator==(const MainRunLoopNotRunning&) const = default;
  };
  struct Failed {
    std::string message;
    std::string text() const { return message; }
    bool operator==(const Failed&) const = default;
  };
  struct Io {
    std::error_code code;
    std::string text() const;  // the operating system's text for the code
    bool operator==(const Io&) const = default;
  };

  using Case = std::variant<DesktopAppRequired, PermissionDenied, TimedOut, Unavailable, OnMainThread,
                            MainRunLoopNotRunning, Failed, Io>;
  Case value;

  template <class C>
    requires std::is_constructible_v<Case, C&&>
  MacError(C&& error_case) : value(std::forward<C>(error_case)) {}

  template <class C>
  const C* as() const {
    return std::get_if<C>(&value);
  }

  std::string message() const {
    return std::visit([](const auto& error_case) { return error_case.text(); }, value);
  }
  bool operator==(const MacError&) const = default;
};

}  // namespace mac
