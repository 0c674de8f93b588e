// What a GIS client reads from every product a command writes, in each output format: the
// no-data value, the source's CRS, statistics of the valid cells only and the names of the codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelRasterData.h"
#include "support/gdalinfo_json.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Runs a table of quelmodis commands on small made-up rasters, once per output format, and
// compares two views of each result. The fixture writes a four-band image and two byte products.
// The test puts real paths into each command line, runs it, reads the cells back through the
// raster library and takes the statistics of the valid ones. What gdalinfo prints about the same
// file must agree with these figures and with the fixed code names.
const std::string kQuelmodis = std::string(QUEL_BINARY_DIR) + "/bin/quelmodis";

constexpr char kWgs84[] =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";

constexpr int kWidth = 6;
// Four rows let the first column of the byte products run through 253, 254 and 255; with fewer
// than three rows a code would be missing.
constexpr int kHeight = 4;
const quel_test::Grid kGrid{100, 40, 0.01, 0.01, kWidth, kHeight};

class ProductMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    // A granule of four bands with the fill value in its first column, and two byte products
    // holding every code beside measured values.
    const auto band = [](double base, double step) {
      // Values grow along a row and on into the next: for band(60, 7), column 1 of row 0 is 67 and
      // column 5 of row 3 is 60 + 7 * 23 = 221.
      return quel_test::Plane(kWidth, kHeight, [=](int c, int r) {
        return c == 0 ? 65535.0 : base + step * (c + kWidth * r);
      });
    };
    Write("image.tif", QVRS_UInt16, {band(60, 7), band(300, 11), band(20, 3), band(290, 2)});
    // Column 0 holds 253, 254, 255 and 253 from top to bottom. The other cells stay clear of the
    // codes: product(40) reaches at most 40 + 5 + 6 = 51.
    const auto product = [](double base) {
      return quel_test::Plane(kWidth, kHeight, [=](int c, int r) {
        return c == 0 ? 253.0 + r % 3 : base + c + 2 * r;
      });
    };
    Write("p1.tif", QVRS_Byte, {product(10)});
    Write("p2.tif", QVRS_Byte, {product(40)});
  }
  void Write(const std::string& name, QVRSDataType type, const quel_test::Planes& planes) {
    // A failed ASSERT leaves only Write, so SetUp goes on to the next file; GoogleTest still skips
    // the test body after a fatal failure in SetUp.
    void* ds = quel_test::CreateRaster(dir.file(name), kGrid, type, planes);
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(qvRSSetProjection(ds, kWgs84), 0);
    ASSERT_EQ(qvRSClose(ds), 0);
  }
  quel_test::TempDir dir;
};

TEST_F(ProductMetadata, EveryProductDescribesItsCodesInEveryFormat) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // I: the image, P1/P2: the products, O: the output
    bool byteProduct;               // category names expected
  };
  const Case cases[] = {
      {"ndvi", {"ndvi", "I", "O"}, true},
      {"ndsi", {"ndsi", "I", "O"}, true},
      {"ndwi", {"ndwi", "I", "O", "--band4", "3"}, true},
      {"rvi", {"rvi", "I", "O"}, false},
      {"evi", {"evi", "I", "O"}, false},
      {"vswi", {"vswi", "I", "O", "--band31", "4", "--band32", "2"}, false},
      {"lst", {"lst", "I", "O", "--band31", "4", "--band32", "2"}, false},
      {"cloud", {"cloud", "I", "O", "--band6", "4", "--band26", "3"}, true},
      {"composite", {"composite", "O", "P1", "P2"}, true},
      {"tci", {"tci", "P2", "P1", "P2", "O"}, false},
      {"avi", {"avi", "P2", "P1", "O"}, false},
  };
  for (const char* extension : {"tif", "img", "msi"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " ." + extension);
      const std::string out = dir.file(c.name + "." + extension);
      std::vector<std::string> argv{kQuelmodis};
      for (const std::string& a : c.args) {
        // Placeholders are matched as whole arguments because the output's place differs by
        // command: composite takes it first, tci last. Options and band numbers pass through
        // unchanged.
        argv.push_back(a == "I"    ? dir.file("image.tif")
                       : a == "P1" ? dir.file("p1.tif")
                       : a == "P2" ? dir.file("p2.tif")
                       : a == "O"  ? out
                                   : a);
      }
      const quel_test::ProgramRun run = quel_test::RunProgram(argv);
      ASSERT_EQ(run.status, 0) << run.output;

      // The cells, through the raster library, give the reference.
      const quel_test::RasterContent cells = quel_test::ReadRaster(out);
      ASSERT_TRUE(cells.ok);
      EXPECT_NE(cells.projection, "") << "no CRS";
      double noData = 0, substitute = 0;
      void* ds = qvRSOpen(out.c_str(), QVRS_ReadOnly, nullptr);
      ASSERT_NE(ds, nullptr);
      EXPECT_EQ(qvRSGetNullCellAndInsteadValue(ds, &noData, &substitute), 0);
      qvRSClose(ds);
      EXPECT_EQ(noData, 253.0);
      // Leaving out the three codes matters: one cell of 255 counted as a measurement would become
      // the maximum and shift the mean.
      const quel_test::ValidStatistics want = quel_test::ValidCells(cells.values, {253, 254, 255});
      ASSERT_GT(want.valid, 0);
      // With all 24 cells valid, statistics that wrongly included the codes would come out the
      // same and the comparison would prove nothing.
      ASSERT_LT(want.valid, kWidth * kHeight) << "the case holds no code";

      const quel_test::ProgramRun info = quel_test::RunProgram({quel_test::Gdalinfo(), "-json", out});
      ASSERT_EQ(info.status, 0) << info.output;
      const std::string& json = info.output;
      EXPECT_EQ(quel_test::JsonNumber(json, "noDataValue"), 253.0);
      EXPECT_NEAR(quel_test::JsonNumber(json, "STATISTICS_MINIMUM"), want.min, 1e-4);
      EXPECT_NEAR(quel_test::JsonNumber(json, "STATISTICS_MAXIMUM"), want.max, 1e-4);
      EXPECT_NEAR(quel_test::JsonNumber(json, "STATISTICS_MEAN"), want.mean, 1e-4);
      EXPECT_EQ(quel_test::JsonText(json, "CODE_253"), "no data");
      EXPECT_EQ(quel_test::JsonText(json, "CODE_254"), "water");
      EXPECT_EQ(quel_test::JsonText(json, "CODE_255"), "cloud");
      if (c.byteProduct) {
        const std::vector<std::string> names = quel_test::Categories(json);
        // A category's index is the cell value it names, so 256 entries are needed to reach 255.
        // The ASSERT also keeps the lookups below within the vector.
        ASSERT_EQ(names.size(), 256u);
        EXPECT_EQ(names[253], "no data");
        EXPECT_EQ(names[254], "water");
        EXPECT_EQ(names[255], "cloud");
        EXPECT_EQ(names[0], "");
      }
    }
  }
}

}  // namespace
