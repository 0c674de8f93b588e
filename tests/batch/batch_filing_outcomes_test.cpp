// What a batch files: the granule's products when every image succeeded, each into the folder of
// the step that made it, whatever the granule is called; nothing after any failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/gridded_granule.h"
#include "quelModisProduction.h"
#include "quelSystem.h"

namespace {

class BatchFilingOutcomesTest : public batch_test::GriddedGranuleTest {};

TEST_F(BatchFilingOutcomesTest, AFailedImageKeepsTheWholeGranuleUnfiled) {
  // NDVI masks in these settings: without the cloud step its first image is computed but cannot
  // be masked, so that image fails with its unmasked product written; RVI succeeds.
  int32_t flags[QUEL_BATCH_FLAG_COUNT] = {0};
  flags[2] = 1;
  flags[10] = 1;
  const std::string out = dir_.file("out");
  const quel::BatchReport report = RunBatchInto(out, flags);

  ASSERT_EQ(report.steps.size(), 2u);
  ASSERT_FALSE(report.steps[0].report.images.empty());
  const quel::StepImageResult& failed = report.steps[0].report.images.front();
  ASSERT_EQ(failed.computeCode, 0);
  ASSERT_EQ(failed.code, QUEL_STOPPED);
  EXPECT_EQ(report.result, -1);
  EXPECT_NE(std::string(quelGetLastErrorMsg()).find("nothing was filed, the work folder " +
                                                    report.folders.workFolder + " is kept"),
            std::string::npos)
      << quelGetLastErrorMsg();
  // Nothing of the granule is filed, not even what succeeded; all of it waits in the work folder.
  EXPECT_TRUE(quel::FindFiles(out + "/NDVI", "*").empty());
  EXPECT_TRUE(quel::FindFiles(out + "/RVI", "*").empty());
  EXPECT_TRUE(quel::PathExists(failed.output));
  EXPECT_EQ(quel::FindFiles(report.folders.workFolder, "*.RVI*.tif").size(), 3u);
}

TEST_F(BatchFilingOutcomesTest, ATagInsideTheGranuleNameDoesNotMisfile) {
  // REVIEW holds EVI; the LAI, LST1, LST2 and RVI products go to their own folders all the same.
  const std::string input = dir_.file("REVIEW");
  CopyGriddedAs(input, "REVIEW");
  const std::pair<int, std::vector<std::string>> steps[] = {
      {1, {"REVIEW.CLOUDWATER1KM.tif"}},
      {6, {"REVIEW.EVI1KM.tif", "REVIEW.EVIHKM.tif"}},
      {7, {"REVIEW.LST11KM.tif"}},
      {8, {"REVIEW.LST21KM.tif"}},
      {9, {"REVIEW.LAI1KM.tif", "REVIEW.LAIHKM.tif", "REVIEW.LAIQKM.tif"}},
      {10, {"REVIEW.RVI1KM.tif", "REVIEW.RVIHKM.tif", "REVIEW.RVIQKM.tif"}},
  };
  int32_t flags[QUEL_BATCH_FLAG_COUNT] = {0};
  for (const auto& [index, names] : steps) flags[index] = 1;
  const std::string out = dir_.file("out");
  const quel::BatchReport report =
      quel::RunBatch(input.c_str(), out.c_str(), "GTiff", Settings().c_str(), flags);
  ASSERT_EQ(report.result, 0);

  for (const auto& [index, names] : steps) {
    const std::string tag = quel::FindBatchStep(index)->tag;
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(out + "/" + tag + "/" + name);
    EXPECT_EQ(quel::FindFiles(out + "/" + tag, "*.tif"), expected) << tag;
  }
}

}  // namespace
