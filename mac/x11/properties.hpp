#pragma once
// The window properties that say what a window is: its process, its application (WM_CLASS), its
// title, its type, and whether a window manager manages it (WM_STATE). Each reads as nothing when the
// window lacks it or is gone.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mac/x11/connection.hpp"

namespace mac::x11 {

// _NET_WM_PID
std::optional<std::int32_t> window_pid(Connection::Held& held, unsigned long window);

// The class part of WM_CLASS ("XTerm" of "xterm", "XTerm"), as UTF-8.
std::string window_class(Connection::Held& held, unsigned long window);

// _NET_WM_NAME, else WM_NAME, as UTF-8.
std::string window_title(Connection::Held& held, unsigned long window);

// The atoms of an ATOM-list property: _NET_WM_WINDOW_TYPE of a window, _NET_SUPPORTED of the root.
std::vector<unsigned long> atom_list(Connection::Held& held, unsigned long window, const std::string& property);

bool has_property(Connection::Held& held, unsigned long window, const std::string& property);

}  // namespace mac::x11
