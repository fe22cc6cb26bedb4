#pragma once
// Versions as MAJOR.MINOR.PATCH with an optional "-" pre-release, compared by Semantic Versioning's
// precedence (build metadata after "+" is ignored; a pre-release comes before its release).
#include <optional>
#include <string_view>

namespace app::updates {

// Nothing when either text is not such a version; otherwise whether `offered` is the newer one.
std::optional<bool> is_newer(std::string_view offered, std::string_view current);

}  // namespace app::updates
