// Memory bound of one cell instance's block cache. The default suits production; tests lower it
// to make eviction and write-back happen on small rasters.
#pragma once

#include <cstddef>

namespace quel::raster {

// Sets the bound (at least one block is always kept); false for a handle that is not a cell
// instance.
bool SetCellCacheBudget(void* instance, size_t bytes);

}  // namespace quel::raster
