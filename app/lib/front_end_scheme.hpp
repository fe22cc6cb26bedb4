#pragma once
// The asset scheme's handler: pelorin://localhost/<path> answers the front end's file for the path, as
// the relay serves its folder (index.html for "/" and for paths that name no file), and 404 for any
// other host.
#include "mac/gui/scheme.hpp"
#include "relay/assets/source.hpp"

namespace app::lib {

mac::gui::SchemeHandler front_end_scheme(relay::assets::SharedAssetSource assets);

}  // namespace app::lib
