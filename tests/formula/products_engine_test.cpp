// The formula products through the real band-math engine on small GeoTIFFs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "products/formula/formula_framework.h"
#include "quelImgProc.h"
#include "quelSettings.h"
#include "support/raster_files.h"
#include "support/temp_dir.h"

namespace {

using quel::formula::FormulaSettings;
using quel::formula::Descriptor;
using quel::formula::FormulaProduct;
using quel_test::Datasets;
using quel_test::FileExists;
using quel_test::Grid;
using quel_test::ReadBand;
using quel_test::WriteRaster;

// Largest UInt16 value, used as the fill sample. In the value table a pixel with it in any input
// is expected to come out as 253.
constexpr double kFill = 65535;
constexpr double kInf = std::numeric_limits<double>::infinity();

// One pixel: raw samples of the product's entries in file order, and the expected output.
struct Pixel {
  // Needs at least as many samples as the product has entries, because the test indexes it by
  // entry number.
  std::vector<double> raw;
  double expected;
};
// One product with the output type to request. The type matters to the expected values: Byte
// results are whole numbers, Float32 results keep their fraction.
struct ValueRow {
  FormulaProduct id;
  QVRSDataType type;
  std::vector<Pixel> pixels;
};

// Infinity needs exact equality, since the difference of two infinities is NaN and would fail a
// tolerance check. Otherwise the tolerance is relative above 1 and absolute below it: 1533.23 may
// be off by about 0.15, 0.25 by 0.0001.
void ExpectValue(double got, double expected, const std::string& where) {
  if (std::isinf(expected)) {
    EXPECT_EQ(got, expected) << where;
  } else {
    EXPECT_NEAR(got, expected, 1e-4 * std::max(1.0, std::fabs(expected))) << where;
  }
}

// GoogleTest finds this by argument-dependent lookup and shows the command name in its messages
// instead of the raw bytes of the row.
void PrintTo(const ValueRow& row, std::ostream* os) { *os << Descriptor(row.id).command; }

class ValueTest : public ::testing::TestWithParam<ValueRow> {};

// Each product's formula with its fresh scales and coefficients, on a raster whose band k
// holds entry k (file order), one pixel per case.
TEST_P(ValueTest, FreshFormulaGivesTheIndex) {
  const ValueRow& row = GetParam();
  const auto& def = Descriptor(row.id);
  quel_test::TempDir dir;
  // The raster is one row high, with one column per listed pixel.
  const int width = static_cast<int>(row.pixels.size());
  // Turns the per-pixel lists into per-band lists. For ndvi, band 1 becomes 300, 100, 65535, 5,
  // 1000 and band 2 becomes 100, 300, 5, 65535, 1.
  std::vector<std::vector<double>> bands(def.bandCount);
  for (const Pixel& p : row.pixels)
    for (int b = 0; b < def.bandCount; ++b) bands[b].push_back(p.raw[b]);
  // Declared after dir, so it is destroyed before the directory object.
  Datasets open;
  void* src =
      open.add(WriteRaster(dir.file("src.tif"), Grid::UnitCells(width, 1), QVRS_UInt16, bands));
  ASSERT_NE(src, nullptr);

  FormulaSettings record = quel::formula::FreshSettings(def);
  // The fresh band numbers can be as high as 31 or 32, which this small raster lacks. Renumbering
  // from 1 points entry b at the band written for it, while scales and coefficients stay fresh.
  for (int b = 0; b < def.bandCount; ++b) record.Bands[b].BandNo = b + 1;
  const std::string out = dir.file("out.tif");
  // The parameter file is null, so the settings come from the record alone.
  ASSERT_EQ(quel::formula::ComputeSingle(def, src, nullptr, out.c_str(), "GTiff", row.type, nullptr,
                                         &record, nullptr),
            0);
  const std::vector<double> got = ReadBand(out);
  // Checked as a fatal assertion because the loop below indexes both lists together, and a failed
  // read would leave got empty.
  ASSERT_EQ(got.size(), row.pixels.size());
  for (size_t i = 0; i < got.size(); ++i)
    ExpectValue(got[i], row.pixels[i].expected,
                std::string(def.command) + " pixel " + std::to_string(i));
}

// NDVI of 300 and 100 is 100 * 200 / 400 = 50; the swapped pair would be -50 and is held at 0;
// 1000 and 1 give 99.8, stored as 100. EVI is 2 * 100 * 400 / (500 + 600 - 375 + 1) = 110.19. VSWI
// divides the NDVI by the LST of the same temperatures and scales it: 10000 * 50 / 326.109 =
// 1533.23. The closing lambda names each instance after its command, so a product may appear once
// here and its command must be a valid test name.
INSTANTIATE_TEST_SUITE_P(
    Products, ValueTest,
    ::testing::Values(
        // nir, red
        ValueRow{FormulaProduct::Ndvi,
                 QVRS_Byte,
                 {{{300, 100}, 50},
                  {{100, 300}, 0},
                  {{kFill, 5}, 253},
                  {{5, kFill}, 253},
                  {{1000, 1}, 100}}},
        // band 4, band 6
        ValueRow{FormulaProduct::Ndsi,
                 QVRS_Byte,
                 {{{300, 100}, 50}, {{100, 300}, 0}, {{kFill, 0}, 253}}},
        // band 2, band 4: the index is 100 (x4 - x2) / (x4 + x2)
        ValueRow{FormulaProduct::Ndwi,
                 QVRS_Byte,
                 {{{100, 300}, 50}, {{300, 100}, 0}, {{1, kFill}, 253}}},
        // nir, red; no clamp, no guard against a zero red value
        ValueRow{FormulaProduct::Rvi,
                 QVRS_Float32,
                 {{{300, 100}, 3}, {{100, 400}, 0.25}, {{5, 0}, kInf}, {{kFill, 1}, 253}}},
        // nir, red, blue
        ValueRow{FormulaProduct::Evi,
                 QVRS_Float32,
                 {{{500, 100, 50}, 110.19283746556474}, {{100, 500, 50}, 0}, {{1, 1, kFill}, 253}}},
        // nir, red, band 31, band 32
        ValueRow{FormulaProduct::Vswi,
                 QVRS_Float32,
                 {{{300, 100, 300, 290}, 1533.2296870064918},
                  {{100, 300, 300, 290}, 0},
                  {{300, 100, kFill, 290}, 253},
                  {{300, 100, 300, kFill}, 253}}},
        // band 31, band 32
        ValueRow{FormulaProduct::Lst,
                 QVRS_Float32,
                 {{{300, 290}, 326.109}, {{0, 100}, -267.84}, {{kFill, 1}, 253}}},
        // bands 1, 2, 6, 26 (scale 0.001)
        ValueRow{FormulaProduct::Cloud,
                 QVRS_Byte,
                 {{{300, 100, 200, 0}, 255},    // index 0.2, b1 > 0.2
                  {{500, 400, 600, 200}, 255},  // b26 > 0.1
                  {{100, 50, 200, 50}, 254},    // dark in bands 1 and 2, b2 < b1
                  {{100, 300, 200, 0}, 0},
                  {{kFill, 100, 200, 0}, 253},
                  {{100, 300, 200, kFill}, 253}}}),
    [](const auto& info) { return std::string(Descriptor(info.param.id).command); });

// PTI on a day image (inputs 1-12) and a night image (inputs 13, 14): token Ik reads band
// BandNo[k] of the k-th raster.
TEST(Pti, FourteenInputsFromTheirOwnRasters) {
  quel_test::TempDir dir;
  // Twelve day bands of two pixels. Most are 1; the last two, inputs 11 and 12, get 300 and 290.
  std::vector<std::vector<double>> day(12, {1, 1});
  day[10] = {300, 300};
  day[11] = {290, 290};
  Datasets open;
  void* dayImage =
      open.add(WriteRaster(dir.file("day.tif"), Grid::UnitCells(2, 1), QVRS_UInt16, day));
  void* nightImage = open.add(WriteRaster(dir.file("night.tif"), Grid::UnitCells(2, 1), QVRS_UInt16,
                                          {{280, 280}, {275, kFill}}));
  // One handle per input, so the same raster is repeated for every input that reads from it. The
  // array must have fourteen elements even though just two files are open.
  std::vector<void*> sources(14, dayImage);
  sources[12] = sources[13] = nightImage;
  PtiParam param{};
  // Day inputs read bands 1 to 12 of the day image; the two night inputs start again at 1, because
  // band numbers count within each input's own raster.
  for (int k = 0; k < 12; ++k) param.BandNo[k] = k + 1;
  param.BandNo[12] = 1;
  param.BandNo[13] = 2;
  const FormulaSettings fresh = quel::formula::FreshSettings(quel::formula::kPti);
  // Copies by position, so the record's members from ABE1 onward must stay in the same order as
  // the product's coefficients. Swapping two of them would change the index without any error.
  for (int j = 0; j < 18; ++j) (&param.ABE1)[j] = fresh.Coefficients[j];

  const std::string out = dir.file("pti.tif");
  // No parameter file is given: the record supplies band numbers and coefficients.
  ASSERT_EQ(quelPtiProduction(sources.data(), out.c_str(), "GTiff", QVRS_Float32, nullptr, &param,
                              nullptr),
            0);
  const std::vector<double> got = ReadBand(out);
  ASSERT_EQ(got.size(), 2u);
  ExpectValue(got[0], 100.43118979199856, "pti pixel 0");
  ExpectValue(got[1], 253, "pti pixel 1 (night band 32 filled)");

  // The library does not check PTI's band numbers: the engine refuses the missing band.
  param.BandNo[13] = 3;
  // The night image has two bands, so band 3 does not exist. The result is the engine's own code,
  // unlike the -1 that the single-raster band check gives.
  EXPECT_EQ(quelPtiProduction(sources.data(), dir.file("bad.tif").c_str(), "GTiff", QVRS_Float32,
                              nullptr, &param, nullptr),
            QUEL_ENGINE_BAD_INPUT);
}

// A new parameter file is created and NDVI computed from the fresh values, whatever the type;
// the next float call reads the absent "StretchMethod2" as an empty formula, and the engine's
// code comes back.
TEST(Ndvi, NewFileThenEmptyFormulaForFloatOutput) {
  // The three calls share one parameter file and their order matters: the first finds none and
  // creates it, the other two read what it wrote.
  quel_test::TempDir dir;
  Datasets open;
  void* src = open.add(WriteRaster(dir.file("src.tif"), Grid::UnitCells(2, 1), QVRS_UInt16,
                                   {{100, kFill}, {300, 4}}));
  const std::string params = dir.file("ndvi.ini");
  const std::string out1 = dir.file("a.tif"), out2 = dir.file("b.tif"), out3 = dir.file("c.tif");

  // Float output works here because the file does not exist yet.
  ASSERT_EQ(quelNdviProduction(src, nullptr, out1.c_str(), "GTiff", QVRS_Float32, params.c_str(),
                               nullptr, nullptr),
            0);
  // With red 100 and NIR 300 the first pixel is 100 * 200 / 400 = 50. The second has a fill value
  // in its red band.
  EXPECT_EQ(ReadBand(out1), (std::vector<double>{50, 253}));  // NIR is band 2
  EXPECT_TRUE(FileExists(params));

  // Same arguments as before apart from the output path; what differs is that the file now exists
  // and is read.
  EXPECT_EQ(quelNdviProduction(src, nullptr, out2.c_str(), "GTiff", QVRS_Float32, params.c_str(),
                               nullptr, nullptr),
            QUEL_ENGINE_PARSE_ERROR);
  // Byte output still succeeds with the same file, so the failure above depends on the output type
  // and does not spoil the file.
  EXPECT_EQ(quelNdviProduction(src, nullptr, out3.c_str(), "GTiff", QVRS_Byte, params.c_str(),
                               nullptr, nullptr),
            0);
  EXPECT_EQ(ReadBand(out3), (std::vector<double>{50, 253}));
}

// A caller's record replaces band numbers (and, where the record has them, coefficients) for
// this call only; the existing file is left as it was.
TEST(RecordOverride, ExportsUseTheRecordAndLeaveTheFile) {
  quel_test::TempDir dir;
  Datasets open;
  void* src = open.add(WriteRaster(dir.file("src.tif"), Grid::UnitCells(1, 1), QVRS_UInt16,
                                   {{10}, {20}, {100}, {300}}));
  const std::string params = dir.file("p.ini");
  const std::string fresh = dir.file("fresh.tif"), mine = dir.file("mine.tif");
  // Creates the file and shows the result without a record: 100 * (20 - 10) / 30 = 33.3, stored as
  // 33.
  ASSERT_EQ(quelNdviProduction(src, nullptr, fresh.c_str(), "GTiff", QVRS_UInt16, params.c_str(),
                               nullptr, nullptr),
            0);
  ExpectValue(ReadBand(fresh).at(0), 33, "nir 2, red 1");
  const std::string before = quel_test::ReadFileBytes(params);

  // The record lists red first, the reverse of the nir, red entry order used in the value table.
  const tagNdviParam bands{3, 4};  // red 3, NIR 4
  ASSERT_EQ(quelNdviProduction(src, nullptr, mine.c_str(), "GTiff", QVRS_UInt16, params.c_str(),
                               &bands, nullptr),
            0);
  // Bands 3 and 4 hold 100 and 300, so the index is 100 * 200 / 400 = 50. Had the record been
  // ignored, this would be 33 again.
  ExpectValue(ReadBand(mine).at(0), 50, "nir 4, red 3");

  EXPECT_EQ(quel_test::ReadFileBytes(params), before);

  // EVI: the record's G of 2.5 wins over the file's 2.0.
  void* evi = open.add(
      WriteRaster(dir.file("evi.tif"), Grid::UnitCells(1, 1), QVRS_UInt16, {{100}, {500}, {50}}));
  const std::string eviParams = dir.file("evi.ini");
  const std::string eviFresh = dir.file("evi_fresh.tif"), eviOut = dir.file("evi_out.tif");
  // Red is band 1, NIR band 2 and blue band 3, so the pixel has the same samples as the first EVI
  // row of the value table.
  const EviParam eviParam{1, 2, 3, 6.0, 7.5, 2.5, 1.0};
  // The file is created by this call although a record is passed too. The record's G must not end
  // up in it, which the last check of the test confirms.
  ASSERT_EQ(quelEviProduction(evi, nullptr, eviFresh.c_str(), "GTiff", QVRS_Float32,
                              eviParams.c_str(), &eviParam, nullptr),
            0);
  const std::string eviBefore = quel_test::ReadFileBytes(eviParams);
  ASSERT_EQ(quelEviProduction(evi, nullptr, eviOut.c_str(), "GTiff", QVRS_Byte, eviParams.c_str(),
                              &eviParam, nullptr),
            0);
  // The table's value was computed with G 2, so G 2.5 scales it by 2.5 / 2 = 1.25: about 137.74,
  // which becomes 138 in byte output.
  ExpectValue(ReadBand(eviOut).at(0), std::round(110.19283746556474 * 1.25), "evi with G 2.5");
  EXPECT_EQ(quel_test::ReadFileBytes(eviParams), eviBefore);
  CIni ini;
  ini.SetPathName(eviParams.c_str());
  // The fallback is 0, so reading 2.0 proves that the key is present and still has its fresh
  // value.
  EXPECT_DOUBLE_EQ(ini.GetDouble("EVI Coefficient Setting", "G", 0), 2.0);
}

// Each row's export is its own product's: called through the row with a new parameter file,
// it writes that product's sections and no other product's.
TEST(Rows, ExportIsTheRowsOwnProduct) {
  quel_test::TempDir dir;
  Datasets open;
  // Thirty-two bands, so that products whose fresh settings name bands 31 and 32 find them without
  // any override.
  void* src = open.add(WriteRaster(dir.file("src.tif"), Grid::UnitCells(1, 1), QVRS_UInt16,
                                   quel_test::Planes(32, {32.0})));
  for (const quel::formula::ProductDef* def : quel::formula::kFormulaProducts) {
    // Adds the product's command to every failure message inside the loop.
    SCOPED_TRACE(def->command);
    const std::string params = dir.file(std::string(def->command) + ".ini");
    const std::string out = dir.file(std::string(def->command) + ".tif");
    // Filled to the product's entry count because some products, such as PTI, take one raster per
    // input.
    std::vector<void*> sources(def->bandCount, src);
    ASSERT_EQ(def->produce(sources.data(), nullptr, out.c_str(), "GTiff", QVRS_Float32,
                           params.c_str(), nullptr, nullptr),
              0);
    EXPECT_TRUE(FileExists(out));
    CIni ini;
    ini.SetPathName(params.c_str());
    for (const quel::formula::ProductDef* other : quel::formula::kFormulaProducts) {
      // The section of a product's first band entry serves as its signature. It must differ
      // between products; if two shared a section name, the check would fail for both.
      EXPECT_EQ(ini.IsSectionExist(other->bands[0].section), other == def)
          << other->bands[0].section;
    }
  }
}

// The band check refuses before the engine is called: no output appears.
TEST(BandCheck, RefusesMissingBands) {
  struct Case {
    FormulaProduct id;
    int rasterBands;
    int entry;  // entry to change, or -1
    int bandNo;
  };
  // Valid band numbers run from 1 to the raster's band count. Rows with entry -1 keep the fresh
  // numbers on a raster too small for them: NDVI needs band 2, NDWI band 4, VSWI and LST band 32.
  // The other rows have enough bands but set one entry to 0, to -1 or to one past the last band.
  const std::vector<Case> cases = {
      {FormulaProduct::Ndvi, 1, -1, 0},  {FormulaProduct::Ndvi, 2, 0, 0},
      {FormulaProduct::Ndvi, 2, 1, 3},   {FormulaProduct::Ndsi, 2, 1, -1},
      {FormulaProduct::Ndwi, 3, -1, 0},  {FormulaProduct::Rvi, 2, 0, 3},
      {FormulaProduct::Evi, 2, -1, 0},   {FormulaProduct::Evi, 3, 2, 4},
      {FormulaProduct::Vswi, 31, -1, 0}, {FormulaProduct::Lst, 31, -1, 0},
      {FormulaProduct::Cloud, 3, -1, 0}, {FormulaProduct::Cloud, 4, 3, 5},
  };
  quel_test::TempDir dir;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto& def = Descriptor(c.id);
    Datasets open;
    // The case index in the file names keeps cases apart, so an output found below can come only
    // from its own case.
    void* src =
        open.add(WriteRaster(dir.file("src" + std::to_string(i) + ".tif"), Grid::UnitCells(1, 1),
                             QVRS_UInt16, quel_test::Planes(c.rasterBands, {0})));
    FormulaSettings record = quel::formula::FreshSettings(def);
    // Changes a single entry, leaving the others valid, so the refusal is due to this number
    // alone.
    if (c.entry >= 0) record.Bands[c.entry].BandNo = c.bandNo;
    const std::string out = dir.file("out" + std::to_string(i) + ".tif");
    EXPECT_EQ(quel::formula::ComputeSingle(def, src, nullptr, out.c_str(), "GTiff", QVRS_Byte,
                                           nullptr, &record, nullptr),
              -1)
        << def.command << " case " << i;
    // The return code alone would not show that the refusal came before any file was created.
    EXPECT_FALSE(FileExists(out)) << def.command << " case " << i;
  }
}

// Takes away one required argument at a time: source, output path, format, then both sources of
// settings together. The parameter file path is valid in the first three calls, so they also show
// that a refused call does not create that file.
TEST(Arguments, MissingArgumentsGiveMinusOne) {
  quel_test::TempDir dir;
  Datasets open;
  void* src = open.add(WriteRaster(dir.file("src.tif"), Grid::UnitCells(1, 1), QVRS_UInt16,
                                   quel_test::Planes(2, {0})));
  const std::string out = dir.file("out.tif"), params = dir.file("p.ini");
  const tagNdviParam bands{1, 2};
  EXPECT_EQ(quelNdviProduction(nullptr, nullptr, out.c_str(), "GTiff", QVRS_Byte, params.c_str(),
                               &bands, nullptr),
            -1);
  EXPECT_EQ(quelNdviProduction(src, nullptr, nullptr, "GTiff", QVRS_Byte, params.c_str(), &bands,
                               nullptr),
            -1);
  EXPECT_EQ(quelNdviProduction(src, nullptr, out.c_str(), nullptr, QVRS_Byte, params.c_str(),
                               &bands, nullptr),
            -1);
  // Either a parameter file or a record is enough; leaving out both is the error.
  EXPECT_EQ(
      quelNdviProduction(src, nullptr, out.c_str(), "GTiff", QVRS_Byte, nullptr, nullptr, nullptr),
      -1);
  // Must come before the successful call below, which does create the output.
  EXPECT_FALSE(FileExists(params));
  EXPECT_FALSE(FileExists(out));
  // With a record and no file the fresh scales and formula are used.
  EXPECT_EQ(
      quelNdviProduction(src, nullptr, out.c_str(), "GTiff", QVRS_Byte, nullptr, &bands, nullptr),
      0);

  // PTI has its own argument list, so its null source array and null format are checked
  // separately.
  EXPECT_EQ(
      quelPtiProduction(nullptr, out.c_str(), "GTiff", QVRS_Byte, params.c_str(), nullptr, nullptr),
      -1);
  std::vector<void*> sources(14, src);
  EXPECT_EQ(quelPtiProduction(sources.data(), out.c_str(), nullptr, QVRS_Byte, params.c_str(),
                              nullptr, nullptr),
            -1);
  // The record is null in both PTI calls, so the parameter file would be their source of settings;
  // it still must not be created.
  EXPECT_FALSE(FileExists(params));
}

// The cloud mask classifies the whole raster whatever the window; other products honour it.
TEST(Cloud, WindowIsIgnored) {
  quel_test::TempDir dir;
  Datasets open;
  // A uniform raster with the samples of the first cloud row in the value table, so each of its 24
  // cells should be 255.
  void* src = open.add(WriteRaster(dir.file("src.tif"), Grid::UnitCells(6, 4), QVRS_UInt16,
                                   {{300}, {100}, {200}, {0}}));
  // Covers 3 by 2 units of the 6 by 4 raster, so an output cut to the window is easily told from a
  // full one.
  const D_RECT window{0.0, 0.0, 3.0, 2.0};
  const std::string cloud = dir.file("cloud.tif"), ndvi = dir.file("ndvi.tif");
  // Four band numbers followed by the thresholds. The bands are numbered 1 to 4 by their place in
  // this raster, not by their names such as 26.
  const CloudParam param{1, 2, 3, 4, 0.0, 0.4, 0.2, 0.1, 0.15, 0.12, 0.0};
  ASSERT_EQ(quelCloudProduction(src, &window, cloud.c_str(), "GTiff", QVRS_Byte, nullptr, &param,
                                nullptr),
            0);
  const quel_test::RasterContent whole = quel_test::ReadRaster(cloud);
  EXPECT_EQ((std::pair<int, int>{whole.width, whole.height}), (std::pair<int, int>{6, 4}));
  // Checking the values as well as the size shows that the cells outside the window were
  // classified too, not just allocated.
  EXPECT_EQ(ReadBand(cloud), std::vector<double>(24, 255));
  const tagNdviParam bands{1, 2};
  ASSERT_EQ(
      quelNdviProduction(src, &window, ndvi.c_str(), "GTiff", QVRS_Byte, nullptr, &bands, nullptr),
      0);
  // The contrast case: the same window makes the NDVI output narrower than the source. The exact
  // width is left open.
  EXPECT_LT(quel_test::ReadRaster(ndvi).width, 6);
}

// A file without "DetectMethod" hands an empty formula to the engine; its code is returned.
// A given record's threshold applies without touching the file.
TEST(Cloud, FileThresholdsAndEmptyDetectMethod) {
  quel_test::TempDir dir;
  Datasets open;
  // With the 0.001 scale the last band is 0.08, between the fresh threshold 0.1 and the 0.05 used
  // later, so that threshold alone decides the result.
  void* src = open.add(WriteRaster(dir.file("src.tif"), Grid::UnitCells(1, 1), QVRS_UInt16,
                                   {{100}, {300}, {200}, {80}}));  // b26 0.08
  const std::string params = dir.file("p.ini");
  const std::string a = dir.file("a.tif"), b = dir.file("b.tif"), c = dir.file("c.tif");
  // Creates the parameter file. As 0.08 is not above 0.1, the pixel is 0.
  ASSERT_EQ(quelCloudProduction(src, nullptr, a.c_str(), "GTiff", QVRS_Byte, params.c_str(),
                                nullptr, nullptr),
            0);
  EXPECT_EQ(ReadBand(a), std::vector<double>{0});
  const std::string before = quel_test::ReadFileBytes(params);
  const CloudParam param{1, 2, 3, 4, 0.0, 0.4, 0.2, 0.05, 0.15, 0.12, 0.0};  // T4 0.05
  // The same pixel and file, but 0.08 is above the record's 0.05, so the result turns to 255.
  ASSERT_EQ(quelCloudProduction(src, nullptr, b.c_str(), "GTiff", QVRS_Byte, params.c_str(), &param,
                                nullptr),
            0);
  EXPECT_EQ(ReadBand(b), std::vector<double>{255});
  EXPECT_EQ(quel_test::ReadFileBytes(params), before);

  // Replaces the file with a single band section. Because a file exists, no fresh one is created
  // and the missing formula key stays missing.
  ASSERT_TRUE(quel_test::WriteFileBytes(params, "[Cloud Water 1 Band]\nBandNo=1\n"));
  // No record is passed here, so the formula can come only from the file.
  EXPECT_EQ(quelCloudProduction(src, nullptr, c.c_str(), "GTiff", QVRS_Byte, params.c_str(),
                                nullptr, nullptr),
            QUEL_ENGINE_PARSE_ERROR);
}

}  // namespace
