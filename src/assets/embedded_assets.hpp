#pragma once
#include "assets/asset_bundle.hpp"

namespace morvane::assets {

// The built front-end as compiled into the program: the file table, its lookup data and the
// script hash sources. Cheap: the bundle only points at constant data.
AssetBundle embedded_asset_bundle();

}  // namespace morvane::assets
