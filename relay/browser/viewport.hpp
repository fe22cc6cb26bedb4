#pragma once
// The parameters of Browser.setWindowBounds for a page of `width` × `height` in a window `extra` pixels
// taller than its page; a window is never narrower than 500 pixels.
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace relay::browser {

nlohmann::json window_bounds(std::int64_t window, std::uint32_t width, std::uint32_t height, std::uint64_t extra);

}  // namespace relay::browser
