#pragma once
// The content type of a front-end file, by the extension of its path.
#include <string_view>

namespace relay::assets {

// The text after the last "." of the path, matched exactly; "application/octet-stream" for any other.
std::string_view content_type_for(std::string_view path);

}  // namespace relay::assets
