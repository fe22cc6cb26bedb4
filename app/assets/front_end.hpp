#pragma once
// The table of resources/frontend/, generated when the executable is built and linked into it alone.
#include "app/assets/asset_table.hpp"

namespace app::assets {

const AssetTable& front_end();

}  // namespace app::assets
