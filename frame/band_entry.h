// A band entry of a product's settings: a raw sample enters the arithmetic as
// Scale x (raw - Offset), the offset subtracted before scaling.
#pragma once

#include <cstdint>

namespace quel {

struct BandEntry {
  int32_t BandNo;  // 1-based band of the source raster
  double Scale;
  double Offset;
};

}  // namespace quel
