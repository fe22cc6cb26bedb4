#pragma once
// The texts and kinds of thread-document failures. Refusals and failed reads have the conflict kind
// (the relay answers 409); failed writes, folder creations and JSON writing have the general kind.
#include <string>
#include <string_view>
#include <system_error>

#include "pi/error.hpp"

namespace pi::documents {

inline constexpr std::string_view kOutsideRoot = "document path must stay inside this chat's working directory";
inline constexpr std::string_view kNotRegularFile = "document must be a regular file";
inline constexpr std::string_view kNotMarkdownPath = "choose a .md or .markdown file";
inline constexpr std::string_view kRootUnavailable = "chat working directory is unavailable";

error::Error refused(std::string_view message);

// The system's own text ("Permission denied (os error 13)") as a refusal or failed read.
error::Error refused_by_os(const std::error_code& code);

// The system's own text as a failed write.
error::Error failed_by_os(const std::error_code& code);

// A missing file names the relative path ("notes/plan.md no longer exists on disk"; "the working
// directory" for the root itself), never the absolute one; every other failure keeps the system's text.
error::Error io_error(const std::error_code& code, std::string_view relative);

// The calling thread's errno as an error code.
std::error_code last_os_error();

}  // namespace pi::documents
