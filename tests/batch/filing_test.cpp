// Filing of batch results: what is moved where (by the step that made each file, not by its
// name), checked moves, files of failed images, and when the work folder goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "batch/result_filing.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// One file placed in the work folder. Its name is also its content, so a moved file can be checked
// for being the right one.
struct WorkFile {
  std::string name;
  int flagIndex;  // of the step that made it; -1: no step's (scratch)
  // Takes precedence over flagIndex: a failed file is handed over as failed and never as a result.
  // A file with neither a step nor a failure is handed over in no list at all.
  bool failed;    // its image failed
};

struct FilingCase {
  const char* name;
  std::vector<WorkFile> files;
  std::vector<int> flagsSet;                               // indices whose flag is 1
  // A 2 files nothing for the step, as a 0 does not either; only the indices in flagsSet lead to
  // filing.
  std::vector<int> flagsTwo;                               // indices whose flag is 2
  std::vector<std::pair<std::string, std::string>> filed;  // tag folder, file name
  // A plain file under the tag's name prevents the tag folder from being made, which forces a move
  // to fail.
  std::vector<std::string> occupied;  // tag names made into plain files beforehand
  std::vector<std::string> removed;   // files of failed images, removed
  bool workRemoved;
};

// GoogleTest finds this function by its name and the argument's type. Without it a failing case
// would be shown as raw bytes.
void PrintTo(const FilingCase& c, std::ostream* os) { *os << c.name; }

class FilingTest : public ::testing::TestWithParam<FilingCase> {};

TEST_P(FilingTest, MovesEachResultByItsStepAndRemovesTheWorkFolderOnlyWhenAllMoved) {
  const FilingCase& c = GetParam();
  quel_test::TempDir dir;
  // The work folder lies inside the output folder, as in a real batch, so the search for filed
  // files below has to leave it out.
  const std::string work = dir.file("G1_BATCH/run/");
  fs::create_directories(work);
  quel::RunOutputs outputs;
  for (const WorkFile& f : c.files) {
    ASSERT_TRUE(quel_test::WriteFileBytes(work + f.name, f.name));
    if (f.failed) outputs.failed.push_back(work + f.name);
    // Files with index -1 are left out of both lists, so filing knows of them only as contents of
    // the folder.
    if (!f.failed && f.flagIndex >= 0) outputs.results.push_back({work + f.name, f.flagIndex});
  }
  for (const auto& tag : c.occupied) ASSERT_TRUE(quel_test::WriteFileBytes(dir.file(tag), "x"));
  // Eleven flags: index 0 is gridding and 1 to 10 are the steps. The indices in a case address
  // this array directly and must stay in that range.
  int32_t flags[11] = {0};
  for (int i : c.flagsSet) flags[i] = 1;
  for (int i : c.flagsTwo) flags[i] = 2;

  const quel::FilingOutcome outcome = quel::FileBatchResults(work, dir.path(), outputs, flags);

  EXPECT_EQ(outcome.workFolderRemoved, c.workRemoved);
  // The reported outcome is compared with the disk as well, so a folder wrongly said to be removed
  // is noticed.
  EXPECT_EQ(fs::exists(work), !c.workRemoved);
  std::vector<std::string> filed;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string path = entry.path().string();
    // Anything under G1_BATCH counts as not filed. Everything else in the output folder does
    // count, so a file put in a wrong place fails the case too.
    if (entry.is_regular_file() && path.find("G1_BATCH") == std::string::npos) {
      filed.push_back(fs::relative(entry.path(), dir.path()).string());
    }
  }
  std::vector<std::string> expected;
  for (const auto& [tag, file] : c.filed) {
    expected.push_back(tag + "/" + file);
    EXPECT_EQ(quel_test::ReadFileBytes(dir.file(tag + "/" + file)), file);  // moved intact
  }
  // The blocking files lie in the output folder and are found by the search, so they must be
  // expected. In the failed move case, "NDVI" is the whole list.
  for (const auto& tag : c.occupied) expected.push_back(tag);
  // Directory iteration has no defined order, so both lists are sorted before they are compared.
  std::sort(filed.begin(), filed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filed, expected);
  std::vector<std::string> removed;
  for (const auto& name : c.removed) removed.push_back(work + name);
  // Compared unsorted: removed files are reported in the order in which the failed ones were
  // given.
  EXPECT_EQ(outcome.removedFailed, removed);
  for (const auto& path : removed) EXPECT_FALSE(fs::exists(path)) << path;
  // Nothing that was not filed is lost: all of it is back in the work folder, and no journal of
  // the filing is left to undo.
  if (!c.workRemoved) {
    // Includes results that had already been moved when a later move failed. They must be back at
    // their original paths.
    for (const auto& result : outputs.results) EXPECT_TRUE(fs::exists(result.path)) << result.path;
    EXPECT_FALSE(fs::exists(work + quel::kFilingJournal));
  }
}

// A run killed while filing left its journal: the next run takes back what it had moved (and
// its side files), leaves alone what it had not, and so nothing of it stays filed.
TEST(Filing, AnInterruptedFilingIsUndone) {
  quel_test::TempDir dir;
  const std::string run = dir.file("G1_BATCH/run-1/");
  fs::create_directories(run);
  // Only NDVI gets a tag folder. RVI has none, as if the run had died before reaching that
  // product.
  fs::create_directories(dir.file("NDVI"));
  ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("NDVI/G1.NDVI1KM.tif"), "ndvi"));
  ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("NDVI/G1.NDVI1KM.tif.aux.xml"), "aux"));
  ASSERT_TRUE(quel_test::WriteFileBytes(run + "G1.RVI1KM.tif", "rvi"));
  // One line per planned move: the path in the work folder, a tab, the path in the tag folder, a
  // newline. Side files have lines of their own, and the third line names a move that never took
  // place.
  const std::string journal =
      run + "G1.NDVI1KM.tif\t" + dir.file("NDVI/G1.NDVI1KM.tif") + "\n" + run +
      "G1.NDVI1KM.tif.aux.xml\t" + dir.file("NDVI/G1.NDVI1KM.tif.aux.xml") + "\n" + run +
      "G1.RVI1KM.tif\t" + dir.file("RVI/G1.RVI1KM.tif") + "\n";
  ASSERT_TRUE(quel_test::WriteFileBytes(run + quel::kFilingJournal, journal));

  EXPECT_TRUE(quel::UndoInterruptedFiling(run));
  EXPECT_EQ(quel_test::ReadFileBytes(run + "G1.NDVI1KM.tif"), "ndvi");
  EXPECT_EQ(quel_test::ReadFileBytes(run + "G1.NDVI1KM.tif.aux.xml"), "aux");
  // The file is still at its source and its target is absent, so undoing has to pass over this
  // line without failing.
  EXPECT_EQ(quel_test::ReadFileBytes(run + "G1.RVI1KM.tif"), "rvi");
  // is_empty throws if the folder is gone, so this also shows that the emptied tag folder itself
  // stays.
  EXPECT_TRUE(fs::is_empty(dir.file("NDVI")));
  EXPECT_FALSE(fs::exists(run + quel::kFilingJournal));
  // With the journal gone the call still succeeds, so it can be made on a run folder that needs no
  // undoing.
  EXPECT_TRUE(quel::UndoInterruptedFiling(run)) << "nothing left to undo";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilingTest,
    ::testing::Values(
        FilingCase{
            "GriddedAndNdvi",
            {{"X.PRJ1KM.tif", 0, false}, {"X.PRJ1KM.txt", 0, false}, {"X.NDVI1KM.tif", 2, false}},
            {0, 2},
            {},
            {{"PRJ", "X.PRJ1KM.tif"}, {"PRJ", "X.PRJ1KM.txt"}, {"NDVI", "X.NDVI1KM.tif"}},
            {},
            {},
            true},
        FilingCase{"FlagTwoFilesNothingForItsStep",
                   {{"X.PRJ1KM.tif", 0, false}, {"X.NDVI1KM.tif", 2, false}},
                   {0},
                   {2},
                   {{"PRJ", "X.PRJ1KM.tif"}},
                   {},
                   {},
                   true},
        FilingCase{"TagsInsideTheGranuleNameDoNotMatter",
                   {{"REVIEW.LAI1KM.tif", 9, false},
                    {"REVIEW.EVI1KM.tif", 6, false},
                    {"LAIYANG.NDVI1KM.tif", 2, false}},
                   {2, 6, 9},
                   {},
                   {{"LAI", "REVIEW.LAI1KM.tif"},
                    {"EVI", "REVIEW.EVI1KM.tif"},
                    {"NDVI", "LAIYANG.NDVI1KM.tif"}},
                   {},
                   {},
                   true},
        FilingCase{"FilesOfFailedImagesAreRemovedNotFiled",
                   {{"X.CLOUDWATER1KM.tif", 1, true},
                    {"X.NDVI1KM.tif", 2, false},
                    {"X.NDVIHKM.tif", 2, true},
                    {".scratch.tif.a1b2c3", -1, false}},
                   {1, 2},
                   {},
                   {{"NDVI", "X.NDVI1KM.tif"}},
                   {},
                   {"X.CLOUDWATER1KM.tif", "X.NDVIHKM.tif"},
                   true},
        // The gridded image went first and comes back: the granule is not half filed.
        FilingCase{"AFailedMoveKeepsTheWorkFolderAndEveryProduct",
                   {{"X.PRJ1KM.tif", 0, false}, {"X.NDVI1KM.tif", 2, false}},
                   {0, 2},
                   {},
                   {},
                   {"NDVI"},
                   {},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Filing, PlanKeepsTheGivenOrderAndMovesAPathOnce) {
  const std::vector<quel::BatchResultFile> results = {{"/w/b.NDVI1KM.tif", 2},
                                                      {"/w/a.PRJ1KM.tif", 0},
                                                      {"/w/c.EVI1KM.tif", 6},
                                                      {"/w/b.NDVI1KM.tif", 2}};
  const int32_t flags[11] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  // Four results shrink to two moves: EVI is dropped because flag 6 is 0, and the second
  // b.NDVI1KM.tif because its path is already planned. None of these paths has to exist, as the
  // plan is made from the strings alone.
  const auto plan = quel::PlanBatchFiling("/out", results, flags);
  ASSERT_EQ(plan.size(), 2u);
  // b stays ahead of a, so the plan is not sorted by name or by flag.
  EXPECT_EQ(plan[0].from, "/w/b.NDVI1KM.tif");
  EXPECT_EQ(plan[0].to, "/out/NDVI/b.NDVI1KM.tif");
  EXPECT_EQ(plan[1].toFolder, "/out/PRJ/");
}

TEST(Filing, ReplacesAFileAlreadyInTheTagFolder) {
  quel_test::TempDir dir;
  const std::string work = dir.file("G1_BATCH/run/");
  fs::create_directories(work);
  fs::create_directories(dir.file("NDVI"));
  ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("NDVI/X.NDVI1KM.tif"), "old"));
  ASSERT_TRUE(quel_test::WriteFileBytes(work + "X.NDVI1KM.tif", "new"));
  // The elements not listed are zero, so only NDVI is filed.
  const int32_t flags[11] = {0, 0, 1};
  quel::RunOutputs outputs;
  outputs.results.push_back({work + "X.NDVI1KM.tif", 2});
  EXPECT_TRUE(quel::FileBatchResults(work, dir.path(), outputs, flags).workFolderRemoved);
  EXPECT_EQ(quel_test::ReadFileBytes(dir.file("NDVI/X.NDVI1KM.tif")), "new");
}

// A product's side files (statistics and categories, the ENVI label, HFA's spill file) travel
// with it; those of a failed product go with it.
TEST(Filing, SideFilesMoveWithTheirProduct) {
  quel_test::TempDir dir;
  const std::string work = dir.file("G1_BATCH/run/");
  fs::create_directories(work);
  // The order matters: the first six names belong to the NDVI products and are checked by index
  // below, and the last two belong to the failed NDSI product.
  const char* const written[] = {"X.NDVI1KM.tif",        "X.NDVI1KM.tif.aux.xml", "X.NDVIHKM.msi",
                                 "X.NDVIHKM.hdr",        "X.NDVIQKM.img",         "X.NDVIQKM.ige",
                                 "X.NDSI1KM.tif",        "X.NDSI1KM.tif.aux.xml"};
  for (const char* name : written) ASSERT_TRUE(quel_test::WriteFileBytes(work + name, name));
  // The NDSI flag is on, so its missing folder at the end is due to the failure and not to the
  // flag.
  const int32_t flags[11] = {0, 0, 1, 1};
  quel::RunOutputs outputs;
  // Only the products are handed over. Their side files must be found from the names, either by
  // adding to the whole name (.tif.aux.xml) or by changing the extension (.msi to .hdr, .img to
  // .ige).
  for (const char* name : {"X.NDVI1KM.tif", "X.NDVIHKM.msi", "X.NDVIQKM.img"}) {
    outputs.results.push_back({work + name, 2});
  }
  outputs.failed.push_back(work + "X.NDSI1KM.tif");
  EXPECT_TRUE(quel::FileBatchResults(work, dir.path(), outputs, flags).workFolderRemoved);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(quel_test::ReadFileBytes(dir.file(std::string("NDVI/") + written[i])), written[i]);
  }
  EXPECT_FALSE(fs::exists(dir.file("NDSI")));
}

TEST(Filing, MissingWorkFolderIsNotRemoved) {
  quel_test::TempDir dir;
  const int32_t flags[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // False means that this call removed nothing, not that the folder still exists. An absent folder
  // with no results is passed over without an exception.
  EXPECT_FALSE(quel::FileBatchResults(dir.file("absent_BATCH/run/"), dir.path(), {}, flags)
                   .workFolderRemoved);
}

}  // namespace
