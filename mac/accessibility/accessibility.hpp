#pragma once
// Another application's window as focusing finds it: among the process's windows, the one whose
// title and frame come closest to what the listing saw; the document it shows; bringing it forward.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/window.hpp"
#include "mac/mac_error.hpp"
#include "mac/window_system.hpp"
#include "mac/window_types.hpp"

namespace mac::accessibility {

inline constexpr double kTitlePenalty = 10000;     // the title differs
inline constexpr double kGeometryPenalty = 5000;   // the position or size cannot be read
inline constexpr double kRejectedScore = 15000;    // this far off is another window

// The best-scoring window of the process (the title's penalty plus the distance of the frame's four
// numbers); the first of equal ones. None when the process is not trusted, has no windows, or none
// scores below kRejectedScore. An empty title matches any.
std::optional<AccessibleWindow> find_window(WindowSystem& system, std::int32_t pid, std::string_view title,
                                            const core::window::WindowBounds& bounds);

// The document the window shows; none when it names none or cannot be found. Never fails.
std::optional<std::string> document_url(WindowSystem& system, std::int32_t pid, std::string_view title,
                                        const core::window::WindowBounds& bounds);

// Raises the target window and activates its application, even when the raise is refused.
std::expected<void, MacError> focus_window(WindowSystem& system, const WindowTarget& target);

}  // namespace mac::accessibility
