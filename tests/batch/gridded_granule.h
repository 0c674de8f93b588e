// A granule as the gridding leaves it, for batches run without the grid step: the demo's sample
// granule gridded by swath2grid at 1 km, 500 m and 250 m (images and band tables), its batch
// settings, LAI look-up table, land cover and installation folders. Made once per test program
// by `quelmodis demo`, the cheapest path to images, settings and tables that fit each other.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "batch/batch_driver.h"
#include "support/env_guard.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace batch_test {

class GriddedGranuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // Points the installation folders at the demo's (the batch rewrites its logging properties
  // and files through them).
  void SetUp() override;

  // The folder of gridded images: the batch's input folder when it does not grid.
  static std::string GriddedFolder();
  // Gridded image of a resolution ("1KM", "HKM", "QKM") and the name a product of `tag` gets.
  static std::string GriddedImage(const std::string& resolution);
  static std::string ProductName(const std::string& tag, const std::string& resolution);
  // The demo's settings with masking turned off for the rows in kUnmaskedSections.
  static std::string Settings();
  static std::string LookUpTable();
  static std::string LandCover();

  // Runs the batch on the gridded folder, without gridding, into `outputFolder`.
  static quel::BatchReport RunBatchInto(const std::string& outputFolder, const int32_t* flags,
                                        const quel::BatchObserver* observer = nullptr);
  // Copies the gridded images and their band tables into `folder` (made), the granule's base
  // name replaced by `base`.
  static void CopyGriddedAs(const std::string& folder, const std::string& base);
  // `quelmodis batch INPUT OUTPUT --settings <fixture's> --steps STEPS` as a user runs it.
  static quel_test::ProgramRun RunBatchProgram(
      const std::string& input, const std::string& output, const std::string& steps,
      const std::function<void(const std::string&, pid_t)>& onLine = {});

  quel_test::TempDir dir_;  // this test's own outputs

 private:
  quel_test::EnvGuard env_;
};

// Process sections whose "MaskCloudWater" the fixture sets to 0, so that both branches run.
extern const char* const kUnmaskedSections[2];

// Files under `folder` and its sub-folders, as paths relative to it, sorted.
std::vector<std::string> FilesUnder(const std::string& folder);

// Every band of a raster as doubles, row-major band after band.
struct RasterValues {
  int width = 0, height = 0, bands = 0;
  std::vector<double> values;
};
// Fails the test (and returns empty values) when the raster cannot be read.
RasterValues ReadRaster(const std::string& path);
// "" when both hold the same size, band count and values (NaN equal to NaN); else where they
// first differ and in how many cells.
std::string CompareRasters(const RasterValues& expected, const RasterValues& actual);

}  // namespace batch_test
