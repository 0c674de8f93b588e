// Every product a demo batch files, as gdalinfo shows it: no-data 253, the image's CRS and
// statistics of the valid cells only, after the batch's cloud and water masking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelSystem.h"
#include "support/gdalinfo_json.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Runs one small demo, then compares what gdalinfo reports for each filed raster with figures
// worked out here from the raster's own cells.
const std::string kQuelmodis = std::string(QUEL_BINARY_DIR) + "/bin/quelmodis";

TEST(DemoMetadata, EveryFiledProductHasNoDataCrsAndValidOnlyStatistics) {
  quel_test::TempDir dir;
  const quel_test::ProgramRun demo = quel_test::RunProgram(
      {kQuelmodis, "demo", dir.path(), "--scans", "4", "--columns", "120"});
  ASSERT_EQ(demo.status, 0) << demo.output;
  // Guards against an empty search: if no products were found, the loops would check nothing and
  // still pass.
  int checked = 0;
  for (const char* tag : {"CLOUDWATER", "NDVI", "NDSI", "NDWI", "VSWI", "EVI", "LST1", "LST2",
                          "LAI", "RVI"}) {
    for (const std::string& raster : quel::FindFiles(dir.file("output/") + tag, "*.tif")) {
      SCOPED_TRACE(raster);
      ++checked;
      const quel_test::RasterContent cells = quel_test::ReadRaster(raster);
      ASSERT_TRUE(cells.ok);
      EXPECT_NE(cells.projection, "") << "no CRS";
      const quel_test::ProgramRun info =
          quel_test::RunProgram({quel_test::Gdalinfo(), "-json", raster});
      ASSERT_EQ(info.status, 0) << info.output;
      EXPECT_EQ(quel_test::JsonNumber(info.output, "noDataValue"), 253.0);
      EXPECT_EQ(quel_test::JsonText(info.output, "CODE_254"), "water");
      EXPECT_EQ(quel_test::JsonText(info.output, "CODE_255"), "cloud");
      // Leaves out the three codes before taking minimum, maximum and mean. If the file's
      // statistics included them, an NDVI product with values up to 100 would report a maximum of
      // 253 or more.
      const quel_test::ValidStatistics want = quel_test::ValidCells(cells.values, {253, 254, 255});
      // Without a valid cell there is no minimum, maximum or mean to compare.
      ASSERT_GT(want.valid, 0);
      EXPECT_NEAR(quel_test::JsonNumber(info.output, "STATISTICS_MINIMUM"), want.min, 1e-4);
      EXPECT_NEAR(quel_test::JsonNumber(info.output, "STATISTICS_MAXIMUM"), want.max, 1e-4);
      EXPECT_NEAR(quel_test::JsonNumber(info.output, "STATISTICS_MEAN"), want.mean, 1e-4);
    }
  }
  // The sum over the tags in list order: 1 + 3 + 2 + 2 + 1 + 2 + 1 + 1 + 3 + 3 = 19. It changes
  // when the demo settings give a step more or fewer resolutions.
  EXPECT_EQ(checked, 19) << "products filed";
}

}  // namespace
