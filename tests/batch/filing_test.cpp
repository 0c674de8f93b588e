// Filing of batch results: the move plan, checked moves, and when the work folder goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "batch/result_filing.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct FilingCase {
  const char* name;
  std::vector<std::string> files;
  std::vector<int> flagsSet;                      // indices whose flag is 1
  std::vector<int> flagsTwo;                      // indices whose flag is 2
  std::vector<std::pair<std::string, std::string>> filed;  // tag folder, file name
  std::vector<std::string> occupied;              // tag names made into plain files beforehand
  bool workRemoved;
};

void PrintTo(const FilingCase& c, std::ostream* os) { *os << c.name; }

class FilingTest : public ::testing::TestWithParam<FilingCase> {};

TEST_P(FilingTest, MovesEachFileOnceAndRemovesTheWorkFolderOnlyWhenAllMoved) {
  const FilingCase& c = GetParam();
  quel_test::TempDir dir;
  const std::string work = dir.file("G1_BATCH");
  fs::create_directories(work);
  for (const auto& f : c.files) ASSERT_TRUE(quel_test::WriteFileBytes(work + "/" + f, f));
  for (const auto& tag : c.occupied) ASSERT_TRUE(quel_test::WriteFileBytes(dir.file(tag), "x"));
  int32_t flags[11] = {0};
  for (int i : c.flagsSet) flags[i] = 1;
  for (int i : c.flagsTwo) flags[i] = 2;

  std::vector<quel::PlannedMove> failed;
  const int removed = quel::FileBatchResults(work, flags, &failed);

  EXPECT_EQ(removed != 0, c.workRemoved);
  EXPECT_EQ(fs::exists(work), !c.workRemoved);
  for (const auto& [tag, file] : c.filed) {
    const std::string target = dir.file(tag) + "/" + file;
    ASSERT_TRUE(fs::exists(target)) << target;
    EXPECT_EQ(quel_test::ReadFileBytes(target), file);  // moved intact
  }
  if (!c.workRemoved) {
    // Nothing that could not be filed is lost.
    for (const auto& move : failed) EXPECT_TRUE(fs::exists(move.from)) << move.from;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilingTest,
    ::testing::Values(
        FilingCase{"GriddedAndNdvi",
                   {"X.PRJ1KM.tif", "X.PRJ1KM.txt", "X.NDVI1KM.tif"},
                   {0, 2},
                   {},
                   {{"PRJ", "X.PRJ1KM.tif"}, {"PRJ", "X.PRJ1KM.txt"}, {"NDVI", "X.NDVI1KM.tif"}},
                   {},
                   true},
        FilingCase{"FlagTwoFilesNothingForItsTag",
                   {"X.PRJ1KM.tif", "X.NDVI1KM.tif"},
                   {0},
                   {2},
                   {{"PRJ", "X.PRJ1KM.tif"}},
                   {},
                   true},
        FilingCase{"TwoSelectedTagsInOneNameMoveOnce",
                   {"LAIYANG.NDVI1KM.tif", "LAIYANG.LAI1KM.tif"},
                   {2, 9},
                   {},
                   {{"NDVI", "LAIYANG.NDVI1KM.tif"}, {"LAI", "LAIYANG.LAI1KM.tif"}},
                   {},
                   true},
        FilingCase{"AFailedMoveKeepsTheWorkFolderAndTheProduct",
                   {"X.PRJ1KM.tif", "X.NDVI1KM.tif"},
                   {0, 2},
                   {},
                   {{"PRJ", "X.PRJ1KM.tif"}},
                   {"NDVI"},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Filing, PlanKeepsListingOrderAndTagTargets) {
  quel_test::TempDir dir;
  const std::string work = dir.file("G1_BATCH");
  fs::create_directories(work + "/sub.PRJ");  // folders are never moved
  for (const char* f : {"b.ndvi1km.tif", "a.PRJ1KM.tif", "c.unknown"}) {
    ASSERT_TRUE(quel_test::WriteFileBytes(work + "/" + f, f));
  }
  const int32_t flags[11] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto plan = quel::PlanBatchFiling(work, flags);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].from, work + "/a.PRJ1KM.tif");
  EXPECT_EQ(plan[0].to, dir.file("PRJ/a.PRJ1KM.tif"));
  EXPECT_EQ(plan[1].toFolder, dir.file("NDVI/"));  // matched case-insensitively
}

TEST(Filing, ReplacesAFileAlreadyInTheTagFolder) {
  quel_test::TempDir dir;
  const std::string work = dir.file("G1_BATCH");
  fs::create_directories(work);
  fs::create_directories(dir.file("NDVI"));
  ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("NDVI/X.NDVI1KM.tif"), "old"));
  ASSERT_TRUE(quel_test::WriteFileBytes(work + "/X.NDVI1KM.tif", "new"));
  const int32_t flags[11] = {0, 0, 1};
  EXPECT_NE(quel::FileBatchResults(work, flags), 0);
  EXPECT_EQ(quel_test::ReadFileBytes(dir.file("NDVI/X.NDVI1KM.tif")), "new");
}

TEST(Filing, MissingWorkFolderIsNotRemoved) {
  quel_test::TempDir dir;
  const int32_t flags[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(quel::FileBatchResults(dir.file("absent_BATCH"), flags), 0);
}

}  // namespace
