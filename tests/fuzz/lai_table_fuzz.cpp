// The LAI look-up table reader: the input is the table file. A table that loads is looked up for
// NDVI values over the whole range and beyond, for every land-cover class and a few that are not
// classes. The same file is also read as an LAI parameter file, whose scale drives the look-up.
#include <cmath>
#include <cstdint>
#include <limits>

#include "fuzz_support.h"
#include "products/native/lai.h"

namespace {

const double kNdvis[] = {-1.0, -1e-7, 0.0, 1e-6, 0.05, 0.5, 0.999, 1.0, 1.0000009, 2.0, 100.0,
                         252.9, 253.0, 254.0, 65535.0, 1e308,
                         std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()};
const double kLandCovers[] = {-1.0, 0.0, 0.49, 0.5, 1.0, 3.4, 6.0, 6.49, 6.5, 7.0, 1e300,
                              std::numeric_limits<double>::quiet_NaN()};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = quel_fuzz::WriteScratch("LUT_DEFAULT.ini", data, size);
  quel::LaiTable table = {};
  const int loaded = ReadLaiTable(path.c_str(), table);
  FUZZ_CHECK(loaded == 0 || loaded == -1);
  LaiSettings settings;
  ReadLaiSettings(path.c_str(), &settings);
  if (loaded != 0) return 0;
  for (double landCover : kLandCovers) {
    for (double ndvi : kNdvis) {
      (void)quel::LaiFromNdvi(ndvi * 100.0, landCover, settings, table);
      (void)quel::LaiFromNdvi(ndvi, landCover, settings, table);
      // red and near-infrared giving this NDVI (near-infrared fixed at 1)
      (void)quel::LaiFromBands((1.0 - ndvi) / (1.0 + ndvi), 1.0, landCover, settings, table);
    }
  }
  return 0;
}
