// The demo's quicklooks: a picture per filed product and per gridded image, of the size its
// layout gives, colour ramps that no code colour comes near, and class counts for the mask.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "quelRasterData.h"
#include "quelSystem.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/quelmodis/demo_colours.h"
#include "tools/quelmodis/demo_drawing.h"

namespace {

using quel::cli::Rgb;

// Checks the colours of the demo's pictures, then the pictures and figures of a real demo run. The
// colour test samples each ramp at 256 points and measures the straight-line RGB distance to each
// code colour with this function. The other tests share one run, made before the first of them,
// and only read its folder and printed output. One pairs rasters with pictures; the other recounts
// the mask's cells and looks for the same counts in the output and the index page.
double Distance(Rgb a, Rgb b) {
  const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return std::sqrt(dr * dr + dg * dg + db * db);
}

// "Nearly the water colour" is as misleading as equal: every ramp keeps a visible distance
// (in 0..255 RGB units) from every code colour over its whole length.
TEST(QuicklookColours, NoRampComesNearACodeColour) {
  // A difference of 35 in all three channels gives about 60.6 and passes; 34 in all three gives
  // about 58.9 and fails.
  constexpr double kLeast = 60.0;
  for (quel::cli::Ramp ramp : quel::cli::AllRamps()) {
    for (const quel::cli::CodeColour& code : quel::cli::CodeColours()) {
      for (int i = 0; i <= 255; ++i) {
        // Dividing by 255.0 covers both ends of the ramp, 0 and 1; integer division would give 0
        // for every step but the last.
        const Rgb c = quel::cli::RampColour(ramp, i / 255.0);
        ASSERT_GE(Distance(c, code.colour), kLeast)
            << "ramp " << static_cast<int>(ramp) << " at " << i << " near " << code.label;
      }
    }
  }
}

class DemoQuicklooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new quel_test::TempDir();
    // The exit status is not checked here, so each test asserts it first and shows the run's
    // output if it failed.
    run_ = new quel_test::ProgramRun(
        quel_test::RunProgram({std::string(QUEL_BINARY_DIR) + "/bin/quelmodis", "demo",
                               dir_->path(), "--scans", "4", "--columns", "120"},
                              {}, {}));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete dir_;
  }
  static std::string Path(const std::string& relative) { return dir_->path() + "/" + relative; }

  static quel_test::TempDir* dir_;
  static quel_test::ProgramRun* run_;
};

quel_test::TempDir* DemoQuicklooks::dir_ = nullptr;
quel_test::ProgramRun* DemoQuicklooks::run_ = nullptr;

TEST_F(DemoQuicklooks, DrawsAPictureOfTheLayoutsSizePerRaster) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const char* const folders[] = {"PRJ", "CLOUDWATER", "NDVI", "NDSI", "NDWI", "VSWI",
                                 "EVI", "LST1",       "LST2", "LAI",  "RVI"};
  // Counted because a folder without rasters would pass through the loop below unnoticed.
  size_t rasters = 0;
  for (const char* folder : folders) {
    for (const std::string& raster : quel::FindFiles(Path("output/") + folder, "*.tif")) {
      ++rasters;
      void* dataset = qvRSOpen(raster.c_str(), QVRS_ReadOnly, nullptr);
      ASSERT_NE(dataset, nullptr) << raster;
      const quel::cli::PageLayout layout =
          quel::cli::LayoutFor(qvRSGetRasterXSize(dataset), qvRSGetRasterYSize(dataset));
      qvRSClose(dataset);
      const std::string name = raster.substr(raster.find_last_of('/') + 1);
      // Drops the four characters of ".tif": A2026350_0300.CLOUDWATER1KM.tif is looked up as
      // A2026350_0300.CLOUDWATER1KM.png.
      const std::string png = Path("quicklooks/" + name.substr(0, name.size() - 4) + ".png");
      // On failure cairo returns a surface in an error state, not null, so the status tells
      // whether the file was read.
      cairo_surface_t* picture = cairo_image_surface_create_from_png(png.c_str());
      EXPECT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS) << png;
      EXPECT_EQ(cairo_image_surface_get_width(picture), layout.width) << png;
      EXPECT_EQ(cairo_image_surface_get_height(picture), layout.height) << png;
      cairo_surface_destroy(picture);
    }
  }
  EXPECT_EQ(rasters, 3u + 19u);  // three gridded images, nineteen products
  // Each raster's picture was looked up above, so an equal count also rules out a picture that
  // belongs to no raster.
  EXPECT_EQ(quel::FindFiles(Path("quicklooks"), "*.png").size(), rasters);
}

TEST_F(DemoQuicklooks, SummarisesTheMaskByClassCounts) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const std::vector<double> mask =
      quel_test::ReadBand(Path("output/CLOUDWATER/A2026350_0300.CLOUDWATER1KM.tif"));
  ASSERT_FALSE(mask.empty());
  long long clear = 0, water = 0, cloud = 0, noData = 0;
  for (double v : mask) {
    clear += v == 0;
    water += v == 254;
    cloud += v == 255;
    noData += v == 253;
  }
  // The parenthesis before the first closing quote ends the raw string, so the water group opens
  // in one piece and closes in the next. Once joined, odd groups hold a count with its percentage
  // and even groups the bare count.
  const std::regex line(
      R"(quicklook A2026350_0300\.CLOUDWATER1KM\.tif +clear ((\d+) \([0-9.]+%\))  water ((\d+) )"
      R"(\([0-9.]+%\))  cloud ((\d+) \([0-9.]+%\))  no data ((\d+) \([0-9.]+%\))\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run_->output, m, line)) << run_->output;
  EXPECT_EQ(std::stoll(m[2]), clear);
  EXPECT_EQ(std::stoll(m[4]), water);
  EXPECT_EQ(std::stoll(m[6]), cloud);
  EXPECT_EQ(std::stoll(m[8]), noData);
  // The page's table holds the line's very figures.
  const std::string index = quel_test::ReadFileBytes(Path("index.html"));
  const std::string row = "<td>" + m[1].str() + "</td><td>" + m[3].str() + "</td><td>" +
                          m[5].str() + "</td><td>" + m[7].str() + "</td>";
  EXPECT_NE(index.find(row), std::string::npos) << row;
}

}  // namespace
