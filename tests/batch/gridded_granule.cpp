/*
 * Runs the demo program once for a test suite, lets tests start batches from the images it
 * gridded, and reads back and compares the rasters they write. The suite set-up finds the single 1
 * km image, keeps its base name and derives a settings file from the demo's. The path helpers and
 * batch runners build on that shared folder and name, so they work only between suite set-up and
 * tear-down. The free functions at the end hold no state and tell differences as text or as test
 * failures.
 */
#include "batch/gridded_granule.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "quelRasterData.h"
#include "quelSettings.h"
#include "quelSystem.h"
#include "support/run_program.h"

namespace batch_test {

const char* const kUnmaskedSections[2] = {"LST2 Process Setting", "RVI Process Setting"};

namespace {

quel_test::TempDir* g_demo = nullptr;
// Assigned only after exactly one 1 km image was found, so an empty value tells SetUp that there
// is no granule to work on.
std::string g_granule;  // the base name of the gridded images

std::string DemoPath(const std::string& relative) { return g_demo->path() + "/" + relative; }

}  // namespace

void GriddedGranuleTest::SetUpTestSuite() {
  g_demo = new quel_test::TempDir();
  const quel_test::ProgramRun run =
      quel_test::RunProgram({std::string(QUEL_BINARY_DIR) + "/bin/quelmodis", "demo",
                             g_demo->path(), "--scans", "4", "--columns", "120"});
  // Only the gridding and the written files matter here, not how the demo's own batch went.
  const std::vector<std::string> images = quel::FindFiles(GriddedFolder(), "*.PRJ1KM.tif");
  ASSERT_EQ(images.size(), 1u) << "status " << run.status << "\n" << run.output;
  const std::string name = std::filesystem::path(images.front()).filename().string();
  // Cuts the 11 characters of the suffix: "G1.PRJ1KM.tif" has 13, so the first 2, "G1", remain.
  g_granule = name.substr(0, name.size() - std::string(".PRJ1KM.tif").size());

  // The edits below go to a copy, so the demo's own batch.ini keeps its values.
  std::filesystem::copy_file(DemoPath("batch.ini"), Settings());
  CIni ini;
  ini.SetPathName(Settings().c_str());
  for (const char* section : kUnmaskedSections) {
    // Checked before the write, so that the fixture changes an entry the settings already have and
    // a renamed key shows up as a failure.
    ASSERT_TRUE(ini.IsKeyExist(section, "MaskCloudWater")) << section;
    ASSERT_TRUE(ini.WriteString(section, "MaskCloudWater", "0"));
  }
}

void GriddedGranuleTest::TearDownTestSuite() {
  delete g_demo;
  g_demo = nullptr;
}

void GriddedGranuleTest::SetUp() {
  // A fatal failure here makes gtest skip the test body, which would otherwise build its paths
  // from an empty base name.
  ASSERT_FALSE(g_granule.empty()) << "the demo granule was not made";
  env_.Set("QUEL_PROGRAM_DIR", DemoPath("program"));
  env_.Set("QUEL_TEMP_DIR", DemoPath("temp"));
  env_.Set("QUEL_INI_DIR", DemoPath("ini"));
}

std::string GriddedGranuleTest::GriddedFolder() { return DemoPath("output/PRJ"); }

std::string GriddedGranuleTest::GriddedImage(const std::string& resolution) {
  return GriddedFolder() + "/" + ProductName("PRJ", resolution);
}

std::string GriddedGranuleTest::ProductName(const std::string& tag, const std::string& resolution) {
  // With base name "G1", tag "PRJ" and resolution "HKM" this gives "G1.PRJHKM.tif".
  return g_granule + "." + tag + resolution + ".tif";
}

std::string GriddedGranuleTest::Settings() { return DemoPath("batch-masking-mixed.ini"); }

std::string GriddedGranuleTest::LookUpTable() { return DemoPath("ini/LUT_DEFAULT.ini"); }

std::string GriddedGranuleTest::LandCover() {
  CIni ini;
  ini.SetPathName(Settings().c_str());
  return ini.GetString("LAI Land Cover", "LandCover");
}

quel::BatchReport GriddedGranuleTest::RunBatchInto(const std::string& outputFolder,
                                                   const int32_t* flags,
                                                   const quel::BatchObserver* observer) {
  return quel::RunBatch(GriddedFolder().c_str(), outputFolder.c_str(), "GTiff", Settings().c_str(),
                        flags, observer);
}

void GriddedGranuleTest::CopyGriddedAs(const std::string& folder, const std::string& base) {
  ASSERT_TRUE(quel::MakeFolders(folder)) << folder;
  for (const std::string& path : quel::FindFiles(GriddedFolder(), g_granule + ".PRJ*")) {
    const std::string name = std::filesystem::path(path).filename().string();
    // Only the base name is swapped: "G1.PRJ1KM.tif" copied as "X" becomes "X.PRJ1KM.tif".
    // copy_file throws when the target exists, so a folder takes each base name once.
    std::filesystem::copy_file(path, folder + "/" + base + name.substr(g_granule.size()));
  }
}

quel_test::ProgramRun GriddedGranuleTest::RunBatchProgram(
    const std::string& input, const std::string& output, const std::string& steps,
    const std::function<void(const std::string&, pid_t)>& onLine) {
  return quel_test::RunProgram({std::string(QUEL_BINARY_DIR) + "/bin/quelmodis", "batch", input,
                                output, "--settings", Settings(), "--steps", steps},
                               {}, onLine);
}

std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // The error_code forms end the walk instead of throwing, so a folder that does not exist gives
  // an empty list.
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file()) {
      files.push_back(std::filesystem::relative(it->path(), folder).string());
    }
  }
  // Directory order is unspecified; sorting lets two listings be compared directly.
  std::sort(files.begin(), files.end());
  return files;
}

RasterValues ReadRaster(const std::string& path) {
  RasterValues raster;
  void* dataset = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  EXPECT_NE(dataset, nullptr) << path;
  // EXPECT_NE records the failure but does not leave the function, so the return is needed before
  // the handle is used.
  if (dataset == nullptr) return raster;
  raster.width = qvRSGetRasterXSize(dataset);
  raster.height = qvRSGetRasterYSize(dataset);
  raster.bands = qvRSGetRasterCount(dataset);
  const size_t cells = static_cast<size_t>(raster.width) * raster.height;
  raster.values.resize(cells * raster.bands);
  for (int b = 0; b < raster.bands; ++b) {
    // Bands count from 1 but their slots in the buffer from 0: in a 4 x 3 raster band 2 starts at
    // value 12. Whatever the stored type, the cells arrive as doubles.
    const int read = qvRSRasterIO(qvRSGetRasterBand(dataset, b + 1), QVRS_Read, 0, 0, raster.width,
                                  raster.height, raster.values.data() + b * cells, raster.width,
                                  raster.height, QVRS_Float64, 0, 0);
    EXPECT_EQ(read, 0) << path << " band " << b + 1;
  }
  qvRSClose(dataset);
  return raster;
}

std::string CompareRasters(const RasterValues& expected, const RasterValues& actual) {
  // Equal sizes let one index run over both value arrays below. Two rasters that could not be
  // opened are both 0x0x0 and compare as equal; that failure is reported by ReadRaster.
  if (expected.width != actual.width || expected.height != actual.height ||
      expected.bands != actual.bands) {
    return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + "x" +
           std::to_string(actual.bands) + ", expected " + std::to_string(expected.width) + "x" +
           std::to_string(expected.height) + "x" + std::to_string(expected.bands);
  }
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < expected.values.size(); ++i) {
    const double e = expected.values[i], a = actual.values[i];
    // NaN is unequal even to itself, so a pair of NaNs needs its own test.
    if (e == a || (std::isnan(e) && std::isnan(a))) continue;
    if (differing++ == 0) first = i;
  }
  if (differing == 0) return "";
  const size_t cells = static_cast<size_t>(expected.width) * expected.height;
  // Turns the flat index back into a band from 1 and a cell from 0: with 12 cells a band, index 17
  // is band 2, cell 5.
  return std::to_string(differing) + " of " + std::to_string(expected.values.size()) +
         " values differ; first in band " + std::to_string(first / cells + 1) + " cell " +
         std::to_string(first % cells) + ": " + std::to_string(actual.values[first]) +
         ", expected " + std::to_string(expected.values[first]);
}

}  // namespace batch_test
