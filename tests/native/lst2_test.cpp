// LST2: the per-pixel formula, settings resolution, block coverage, stops and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "products/native/lst2.h"
#include "quelModisProduction.h"
#include "quelSettings.h"
#include "support/progress_recorder.h"
#include "support/raster_files.h"
#include "support/temp_dir.h"

using quel_test::Grid;

namespace {

using quel::ComputeLst2Pixels;

// The inputs are raw cell values, before any scale is applied. They are held as separate doubles
// so that the address of each can be passed to ComputeLst2Pixels as a one-cell array.
struct PixelCase {
  const char* name;
  double red, nir, b19, b31, b32;
  double expected;  // from an independent implementation of the published formula
};

TEST(Lst2Pixels, FormulaCases) {
  Lst2Settings s;  // reflective scale 1, thermal 0.01, so raw values read as the table gives
  // A raw thermal 30000 becomes 300 here. SetNullValue is left at the record's default, which the
  // five fill cases read back as 253.
  s.Red.Scale = s.Nir.Scale = s.Band19.Scale = 1.0;
  s.Band31.Scale = s.Band32.Scale = 0.01;
  // NDVI is (NIR - red) / (NIR + red): 0.1 and 0.3 give 0.2 / 0.4 = 0.5, while 0.21 and 0.2 give
  // about -0.024. The cases lie on both sides of 0 and 0.65, and on 0 itself, so a changed
  // comparison at 0 shows. Each fill case puts 65535 in one band and keeps the other four valid,
  // so each band needs its own check.
  const PixelCase cases[] = {
      {"NDVI 0.5: interpolated emissivities", 0.1, 0.3, 0.2, 30000, 29800, 303.9672702410089},
      {"NDVI 0.35", 0.13, 0.27, 0.25, 31000, 30500, 296.3069940441615},
      {"NDVI above 0.65", 0.02, 0.5, 0.3, 30500, 30000, 314.0074382472744},
      {"NDVI exactly 0 takes the second case", 0.2, 0.2, 0.1, 29000, 28900, 292.8030794243012},
      {"NDVI below 0", 0.21, 0.2, 0.1, 29000, 28900, 291.716714400972},
      {"NIR 0: ratio 1", 0.1, 0.0, 0.2, 30000, 29800, 292.779723524167},
      {"red = NIR = 0: NDVI undefined, last case", 0.0, 0.0, 0.2, 30000, 29800,
       292.2605406697999},
      {"fill in red", 65535, 0.3, 0.2, 30000, 29800, 253},
      {"fill in NIR", 0.1, 65535, 0.2, 30000, 29800, 253},
      {"fill in band 19", 0.1, 0.3, 65535, 30000, 29800, 253},
      {"fill in band 31", 0.1, 0.3, 0.2, 65535, 29800, 253},
      {"fill in band 32", 0.1, 0.3, 0.2, 30000, 65535, 253},
  };
  for (const PixelCase& c : cases) {
    // No case expects 0, so a call that leaves its output unwritten fails.
    double out = 0;
    ComputeLst2Pixels(s, &c.red, &c.nir, &c.b19, &c.b31, &c.b32, &out, 1);
    EXPECT_NEAR(out, c.expected, 1e-9) << c.name;
  }
}

// Pixel (c, r) of the test image: odd columns hold the "NDVI 0.35" pixel, even ones "NDVI 0.5",
// in raw counts (reflective x 0.001, thermal x 0.01); a few pixels hold the fill value.
struct Lst2Image {
  static constexpr int kWidth = 70;   // 64 + 6: a narrow last block column
  static constexpr int kHeight = 67;  // 64 + 3: a narrow last block row
  // The band argument is a zero-based plane index, one less than the image band number: 1 is red,
  // 2 NIR, 3 band 32 and 4 band 19. The four pixels are the first of the image, the last, one in
  // the first narrow block column and one in the first row of the last block row.
  static bool Fill(int c, int r, int band) {
    return (band == 1 && c == 0 && r == 0) || (band == 4 && c == 69 && r == 66) ||
           (band == 3 && c == 64 && r == 3) || (band == 2 && c == 5 && r == 64);
  }
  // Image band order: 1 = band 31, 2 = red, 3 = NIR, 4 = band 32, 5 = band 19.
  static std::vector<std::vector<double>> Planes() {
    // Entry b belongs to image band b + 1. With the scales of the parameter file, 100, 300 and 200
    // become 0.1, 0.3 and 0.2, and 30000 becomes 300, which are the inputs of the matching formula
    // case.
    const double even[5] = {30000, 100, 300, 29800, 200};
    const double odd[5] = {31000, 130, 270, 30500, 250};
    std::vector<std::vector<double>> planes;
    for (int b = 0; b < 5; ++b) {
      planes.push_back(quel_test::Plane(kWidth, kHeight, [&](int c, int r) {
        if (Fill(c, r, b)) return 65535.0;
        return c % 2 ? odd[b] : even[b];
      }));
    }
    return planes;
  }
  // One fill band is enough to make the whole pixel 253. The other two values are those of the
  // "NDVI 0.35" and "NDVI 0.5" formula cases, so a change to either must be made in both places.
  static double Expected(int c, int r) {
    for (int b = 0; b < 5; ++b)
      if (Fill(c, r, b)) return 253;
    return c % 2 ? 296.3069940441615 : 303.9672702410089;
  }
};

void WriteParamFile(const std::string& path, double reflectiveScale, double thermalScale) {
  CIni ini;
  ini.SetPathName(path.c_str());
  // The test image has five bands, so a run that took band 9 from this file instead of the
  // caller's record would be refused.
  for (const char* s : {"LST2 Nir Red Band", "LST2 Red Band", "LST2 19 Band"}) {
    ini.WriteInt(s, "BandNo", 9);  // overridden by the caller's band numbers
    ini.WriteDouble(s, "Scale", reflectiveScale);
    ini.WriteDouble(s, "Offset", 0.0);
  }
  // No Offset is written for the thermal bands and no null value at all, so runs with this file
  // also depend on the defaults for absent keys.
  for (const char* s : {"LST2 31 Band", "LST2 32 Band"}) {
    ini.WriteInt(s, "BandNo", 9);
    ini.WriteDouble(s, "Scale", thermalScale);
  }
}

class Lst2Run : public testing::Test {
 protected:
  void SetUp() override {
    source_ = quel_test::WriteRaster(
        dir_.file("src.tif"),
        Grid{500000, 4000000, 1000, 1000, Lst2Image::kWidth, Lst2Image::kHeight}, QVRS_UInt16,
        Lst2Image::Planes());
    ASSERT_NE(source_, nullptr);
    params_ = dir_.file("lst2.ini");
    WriteParamFile(params_, 0.001, 0.01);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when an assertion in SetUp has failed, so source_ can still
    // be null here.
    if (source_) qvRSClose(source_);
  }
  quel_test::TempDir dir_;
  void* source_ = nullptr;
  std::string params_;
  const Lst2Param bands_{3, 2, 5, 1, 4};  // NIR, red, 19, 31, 32
};

TEST_F(Lst2Run, CoversEveryPixelWithBandsFromTheRecordAndScalesFromTheFile) {
  quel_test::ProgressRecorder progress;
  // The rectangle is only 1000 by 10000 units, one column by ten rows of this grid, yet the output
  // must have all 70 x 67 pixels.
  const D_RECT window{500000, 3990000, 501000, 4000000};  // accepted, not used
  const std::string out = dir_.file("lst2.tif");
  ASSERT_EQ(quelLst2Production(source_, &window, out.c_str(), "GTiff", QVRS_Float32,
                               params_.c_str(), &bands_, nullptr),
            0);
  const quel_test::RasterContent read = quel_test::ReadRaster(out);
  const int w = read.width, h = read.height;
  const std::vector<double>& got = read.values;
  ASSERT_EQ(w, Lst2Image::kWidth);
  ASSERT_EQ(h, Lst2Image::kHeight);
  // Every mismatch raises the count, but only the first five are printed. The tolerance of 1e-3
  // leaves room for Float32 storage, whose steps near 300 are about 3e-5.
  int wrong = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      if (std::fabs(got[r * w + c] - Lst2Image::Expected(c, r)) > 1e-3 && wrong++ < 5)
        ADD_FAILURE() << "pixel " << c << "," << r << ": " << got[r * w + c];
  EXPECT_EQ(wrong, 0);

  void* ds = qvRSOpen(out.c_str(), QVRS_ReadOnly, nullptr);
  double gt[6];
  qvRSGetGeoTransform(ds, gt);
  EXPECT_DOUBLE_EQ(gt[0], 500000);
  EXPECT_DOUBLE_EQ(gt[3], 4000000);
  EXPECT_TRUE(qvRSGetIsCalStatistics(qvRSGetRasterBand(ds, 1)));
  qvRSClose(ds);

  const std::vector<std::string> head(progress.events.begin(), progress.events.begin() + 4);
  EXPECT_EQ(head, (std::vector<std::string>{"start", "main:地表温度运算...", "range:0,3",
                                            "sub:地表温度运算..."}));
  // The 67 rows make two block rows, 64 and 3 high, and the stop request is polled once for each.
  EXPECT_EQ(progress.events.back(), "end");
  EXPECT_EQ(progress.steps, 2);  // one per block row
  EXPECT_EQ(progress.polls, 2);
}

TEST_F(Lst2Run, AStopKeepsTheRowsWrittenAndReturnsTheCancelCode) {
  for (int stopAfter : {0, 1}) {
    SCOPED_TRACE(stopAfter);
    // A stop at step 1 comes before any block row is written. A stop at step 2 leaves the first
    // block row, rows 0 to 63, in the file.
    quel_test::ProgressRecorder progress(quel_test::StopAfterSteps(stopAfter + 1));
    const std::string out = dir_.file("stop" + std::to_string(stopAfter) + ".tif");
    EXPECT_EQ(quelLst2Production(source_, nullptr, out.c_str(), "GTiff", QVRS_Float32,
                                 params_.c_str(), &bands_, nullptr),
              QUEL_STOPPED);
    EXPECT_EQ(progress.events.back(), "end");
    const std::vector<double> got = quel_test::ReadBand(out);  // created in any case
    ASSERT_EQ(got.size(), static_cast<size_t>(Lst2Image::kWidth * Lst2Image::kHeight));
    // Pixel 1 is read because pixel 0 holds fill in the red band.
    EXPECT_NEAR(got[1], stopAfter ? Lst2Image::Expected(1, 0) : 0.0, 1e-3);
    // Row 66 lies in the second block row, which neither stop lets through, so it still holds 0.
    EXPECT_EQ(got[66 * Lst2Image::kWidth + 1], 0.0);
  }
}

TEST_F(Lst2Run, AMissingParameterFileIsCreatedWithTheFreshValues) {
  // 34 bands so the default band numbers (2, 1, 21, 33, 34) exist.
  std::vector<std::vector<double>> planes(34, std::vector<double>(4, 0.0));
  // The vector index is the band number less one, so band 2 is planes[1].
  planes[1] = {300, 300, 300, 300};      // NIR
  planes[0] = {100, 100, 100, 100};      // red
  planes[20] = {200, 200, 200, 200};     // band 19
  planes[32] = {30000, 30000, 30000, 30000};
  planes[33] = {29800, 29800, 29800, 29800};
  void* src =
      quel_test::WriteRaster(dir_.file("wide.tif"), Grid{0, 2, 1, 1, 2, 2}, QVRS_UInt16, planes);
  ASSERT_NE(src, nullptr);
  const std::string fresh = dir_.file("fresh.ini");
  const std::string out = dir_.file("fresh.tif");
  // With no band record passed, the band numbers come from the parameter file that this call
  // creates. Float64 output allows the 1e-9 tolerance below.
  ASSERT_EQ(ComputeLst2(src, nullptr, out.c_str(), "GTiff", QVRS_Float64, fresh.c_str(), nullptr,
                        nullptr),
            0);
  qvRSClose(src);
  CIni ini;
  ini.SetPathName(fresh.c_str());
  const struct {
    const char* section;
    int band;
  } sections[] = {{"LST2 Nir Red Band", 2}, {"LST2 Red Band", 1}, {"LST2 19 Band", 21},
                  {"LST2 31 Band", 33},     {"LST2 32 Band", 34}};
  for (const auto& s : sections) {
    // The fallback of -1 differs from each expected value, so a key that was never written fails
    // the check.
    EXPECT_EQ(ini.GetInt(s.section, "BandNo", -1), s.band) << s.section;
    EXPECT_DOUBLE_EQ(ini.GetDouble(s.section, "Scale", -1), 0.001) << s.section;
    EXPECT_DOUBLE_EQ(ini.GetDouble(s.section, "Offset", -1), 0.0) << s.section;
  }
  EXPECT_EQ(ini.GetInt("LST2 Process Setting", "SetNullValue", -1), 253);
  // All scales 0.001: the thermal bands read 30 and 29.8 (independent implementation).
  EXPECT_NEAR(quel_test::ReadBand(out)[3], 24.28334913548431, 1e-9);
}

// A file that exists but lacks a Scale key is not treated like a missing file: the reflective
// scales read as 1 here, while a newly created file stores 0.001 for all five bands. Only the keys
// present replace a default, and a SetNullValue of 0 counts as a value.
TEST(Lst2Settings, AbsentScalesReadAsOneForReflectiveAndAThousandthForThermalBands) {
  quel_test::TempDir dir;
  const std::string path = dir.file("partial.ini");
  ASSERT_TRUE(quel_test::WriteFileBytes(
      path, "[LST2 Nir Red Band]\nBandNo=7\n[LST2 31 Band]\nOffset=2.5\n"
            "[LST2 Process Setting]\nSetNullValue=0\n"));
  Lst2Settings s;
  ReadLst2Settings(path.c_str(), &s);
  EXPECT_EQ(s.Nir.BandNo, 7);
  EXPECT_EQ(s.Red.BandNo, 1);
  EXPECT_EQ(s.Band19.BandNo, 21);
  EXPECT_EQ(s.Band32.BandNo, 34);
  EXPECT_EQ(s.Nir.Scale, 1.0);
  EXPECT_EQ(s.Red.Scale, 1.0);
  EXPECT_EQ(s.Band19.Scale, 1.0);
  EXPECT_EQ(s.Band31.Scale, 0.001);
  EXPECT_EQ(s.Band32.Scale, 0.001);
  EXPECT_EQ(s.Band31.Offset, 2.5);
  EXPECT_EQ(s.SetNullValue, 0);
  ReadLst2Settings(path.c_str(), nullptr);  // no record: nothing to do
}

TEST_F(Lst2Run, FailuresCreateNoOutput) {
  const std::string out = dir_.file("fail.tif");
  const char* o = out.c_str();
  const char* p = params_.c_str();
  // Band numbers count from 1 to 5 in this image, so 6, 0 and 9 fall outside at either end.
  const Lst2Param band32TooHigh{3, 2, 5, 1, 6};
  const Lst2Param redZero{3, 0, 5, 1, 4};
  const Lst2Param band19TooHigh{3, 2, 9, 1, 4};
  const struct {
    const char* name;
    void* source;
    const char* out;
    const char* driver;
    const char* params;
    const Lst2Param* bands;
  } cases[] = {
      {"no source", nullptr, o, "GTiff", p, &bands_},
      {"no output path", source_, nullptr, "GTiff", p, &bands_},
      {"no driver", source_, o, nullptr, p, &bands_},
      {"no record and no parameter file", source_, o, "GTiff", nullptr, nullptr},
      {"band 32 beyond the count", source_, o, "GTiff", p, &band32TooHigh},
      {"red band 0", source_, o, "GTiff", p, &redZero},
      {"band 19 beyond the count", source_, o, "GTiff", p, &band19TooHigh},
      {"unknown driver", source_, o, "NoSuchDriver", p, &bands_},
  };
  // Except for the case with neither record nor parameter file, each case spoils one argument of
  // an otherwise valid call. All share one output path, so a file left by one case would also fail
  // those after it.
  for (const auto& c : cases) {
    EXPECT_EQ(quelLst2Production(c.source, nullptr, c.out, c.driver, QVRS_Float32, c.params,
                                 c.bands, nullptr),
              -1)
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
  // Fewer than five bands.
  void* four = quel_test::WriteRaster(dir_.file("four.tif"), Grid{0, 2, 1, 1, 2, 2}, QVRS_UInt16,
                                      std::vector<std::vector<double>>(4, {1, 1, 1, 1}));
  // Each number here exists in a four-band image, since band 4 is named twice. The refusal
  // therefore comes from the band count and not from a number out of range.
  const Lst2Param small{1, 2, 3, 4, 4};
  EXPECT_EQ(quelLst2Production(four, nullptr, o, "GTiff", QVRS_Float32, p, &small, nullptr), -1);
  qvRSClose(four);
}

}  // namespace
