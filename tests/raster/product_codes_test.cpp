// A product's codes through the raster library: the no-data value set, the statistics of the
// valid cells only (also when recomputed later), and none for a band without a valid cell.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quelRasterData.h"
#include "support/gdalinfo_json.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

const QVRSCellCode kClasses[] = {{254, "water"}, {255, "cloud"}};

TEST(ProductCodes, StatisticsLeaveOutNoDataAndTheClassCodes) {
  quel_test::TempDir dir;
  struct Case {
    const char* name;
    QVRSDataType type;
    std::vector<double> cells;
    bool valid;  // a valid cell exists: statistics are stored
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"float with codes and NaN", QVRS_Float32, {253, 254, 255, 1.5, 2.5, nan}, true},
      {"byte", QVRS_Byte, {0, 253, 254, 255, 10, 20}, true},
      {"only codes", QVRS_Byte, {253, 254, 255, 253, 254, 255}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name).substr(0, 4) + ".tif");
    void* ds = quel_test::CreateRaster(path, quel_test::Grid::UnitCells(3, 2), c.type, {c.cells});
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(qvRSSetProductCodes(ds, 253, kClasses, 2), 0) << qvRSGetLastErrorMsg();
    double noData = 0, substitute = 0;
    ASSERT_EQ(qvRSGetNullCellAndInsteadValue(ds, &noData, &substitute), 0);
    EXPECT_EQ(noData, 253);
    // Recomputing, as after a mask stamped codes, keeps to the valid cells too.
    EXPECT_EQ(qvRSCalRasterStatistics(qvRSGetRasterBand(ds, 1), 1), 0);
    EXPECT_EQ(qvRSGetIsCalStatistics(qvRSGetRasterBand(ds, 1)) != 0, c.valid);
    ASSERT_EQ(qvRSClose(ds), 0);
    const quel_test::ProgramRun info = quel_test::RunProgram({quel_test::Gdalinfo(), "-json", path});
    ASSERT_EQ(info.status, 0) << info.output;
    const quel_test::ValidStatistics want = quel_test::ValidCells(c.cells, {253, 254, 255});
    if (!c.valid) {
      EXPECT_TRUE(std::isnan(quel_test::JsonNumber(info.output, "STATISTICS_MEAN")));
      continue;
    }
    EXPECT_EQ(quel_test::JsonNumber(info.output, "STATISTICS_MINIMUM"), want.min);
    EXPECT_EQ(quel_test::JsonNumber(info.output, "STATISTICS_MAXIMUM"), want.max);
    EXPECT_DOUBLE_EQ(quel_test::JsonNumber(info.output, "STATISTICS_MEAN"), want.mean);
  }
}

}  // namespace

TEST(ProductCodes, BlocksOfZerosWrittenBeforeTheCodesStayZero) {
  // GDAL leaves a block of zeros unwritten while no no-data value is set and fills it on close
  // with the value of that moment; set to 253 before the close, the zeros would read as no data.
  quel_test::TempDir dir;
  for (const bool viaBand : {false, true}) {
    SCOPED_TRACE(viaBand);
    const std::string path = dir.file(viaBand ? "band.tif" : "codes.tif");
    std::vector<double> cells(600 * 300, 0.0);
    for (int c = 0; c < 600; ++c) cells[c] = c % 3 ? 5.0 : 253.0;  // the first row only
    void* ds = qvRSCreate(qvRSGetDriverByName("GTiff"), path.c_str(), 600, 300, 1, QVRS_Float32,
                          nullptr, nullptr);
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Write, 0, 0, 600, 300, cells.data(), 600,
                           300, QVRS_Float64, 0, 0),
              0);
    // As when the block cache overflows during a long write.
    ASSERT_EQ(qvRSFlushBlocks(qvRSGetRasterBand(ds, 1), 0, 0, 600, 300), 0);
    const long set = viaBand ? qvRSSetRasterNoDataValue(qvRSGetRasterBand(ds, 1), 253)
                             : qvRSSetProductCodes(ds, 253, kClasses, 2);
    ASSERT_EQ(set, 0) << qvRSGetLastErrorMsg();
    ASSERT_EQ(qvRSClose(ds), 0);
    EXPECT_EQ(quel_test::ReadBand(path), cells);
  }
}
