// The batch step algorithm over rows of the step table, with the computation replaced by a
// recorder so the table's fields (resolutions, masking, mask slot, names) are what is tested.
#include "batch/batch_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelModisProduction.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

// Results pass from RecordComputation back to the tests through these globals. SetUp resets only
// g_outputs and g_computeResult, so g_inputs and g_outputType keep the values of the last call,
// even one from an earlier test. Read them only after a run that is known to have computed
// something.
std::vector<std::string> g_outputs;
int32_t g_computeResult = 0;
quel::StepInputs g_inputs;  // of the last call
QVRSDataType g_outputType = QVRS_Unknown;

// The path is logged before the result is known, so g_outputs counts attempts, including the ones
// that return a failure code. No file is written.
int32_t RecordComputation(const quel::StepInputs& inputs, void*, const std::string& outputPath,
                          QVRSDataType outputType) {
  g_outputs.push_back(outputPath);
  g_inputs = inputs;
  g_outputType = outputType;
  return g_computeResult;
}

// Works on a copy, so the table row keeps its real computation. The lookup is dereferenced
// unchecked: flagIndex must be 1 to 10, since 0 has no row and gives null.
quel::BatchStepInfo Recorded(int flagIndex) {
  quel::BatchStepInfo step = *quel::FindBatchStep(flagIndex);
  step.compute = RecordComputation;
  return step;
}

class BatchStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_outputs.clear();
    g_computeResult = 0;
    // Both folder strings must end in a slash, because file names are appended to them directly.
    source_ = dir_.path() + "/src/";
    work_ = dir_.path() + "/work/";
    ASSERT_TRUE(std::filesystem::create_directories(source_));
    // Band tables beside two of the images; X.PRJQKM.txt is the last name listed.
    // Hidden names are scratch files of a gridding or a product still being written.
    for (const char* name :
         {"X.PRJ1KM.tif", "X.PRJ1KM.txt", "X.PRJHKM.tif", "X.PRJQKM.tif", "X.PRJQKM.txt",
          "Y.NDVI1KM.tif", ".swath2grid-41-X.PRJ1KM.tif", ".X.PRJHKM.tif.k3Fq9a"}) {
      // Y.NDVI1KM.tif carries a resolution but no PRJ part. It is in no expected list, so a step
      // that took it for a gridded image would fail the resolution cases.
      ASSERT_TRUE(quel_test::WriteFileBytes(source_ + name, ""));
    }
    settings_ = dir_.file("batch.ini");
  }

  void WriteSettings(const std::string& text) {
    ASSERT_TRUE(quel_test::WriteFileBytes(settings_, text));
  }

  // Gives only the step's code, where RunReported also gives an entry for each listed file. In
  // both, maskSlot goes in and out: the cloud step writes its product path there, and a masking
  // step reads it.
  int32_t Run(int flagIndex, std::string& maskSlot) {
    return quel::RunBatchStep(Recorded(flagIndex), source_.c_str(), maskSlot, work_.c_str(),
                              "GTiff", settings_.c_str());
  }
  quel::StepReport RunReported(int flagIndex, std::string& maskSlot) {
    return quel::RunBatchStepReported(Recorded(flagIndex), source_, maskSlot, work_, "GTiff",
                                      settings_.c_str());
  }

  quel_test::TempDir dir_;
  std::string source_, work_, settings_;
};

struct ResolutionCase {
  int flagIndex;
  const char* key;
  // One digit per resolution in the order 1KM, HKM, QKM, where 1 selects. "101" takes 1KM and QKM,
  // and a shorter value such as "01" takes HKM alone.
  const char* value;
  std::vector<std::string> outputs;  // file names in the work folder, in order
  std::vector<std::string> skipped;  // band tables listed with the images, not computed
  int32_t result;
};

TEST_F(BatchStepTest, ResolutionValuesSelectTheListedImages) {
  // Digits beyond a row's own resolutions count for nothing: NDSI with "111" gives two images, and
  // LST with "011" selects none because only its first digit matters. Selecting nothing is a
  // failure, -1, as is an empty value.
  const ResolutionCase cases[] = {
      {2,
       "NDVI Resolution",
       "101",
       {"X.NDVI1KM.tif", "X.NDVIQKM.tif"},
       {"X.PRJ1KM.txt", "X.PRJQKM.txt"},
       0},
      {3, "NDSI Resolution", "111", {"X.NDSI1KM.tif", "X.NDSIHKM.tif"}, {"X.PRJ1KM.txt"}, 0},
      {10, "RVI Resolution", "01", {"X.RVIHKM.tif"}, {}, 0},
      {6, "EVI Resolution", "0", {}, {}, -1},
      {7, "LST Resolution", "011", {}, {}, -1},
      {7, "LST Resolution", "1", {"X.LST11KM.tif"}, {"X.PRJ1KM.txt"}, 0},
      {2, "NDVI Resolution", "", {}, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    const std::string section = quel::FindBatchStep(c.flagIndex)->processSection;
    // Masking is switched off explicitly. Without the key the step would fail, and with it on the
    // empty slot would stop the step after its first product.
    WriteSettings(std::string("[Work Flow Process Resolution]\n") + c.key + "=" + c.value + "\n[" +
                  section + "]\nMaskCloudWater=0\n");
    g_outputs.clear();
    std::string slot;
    const quel::StepReport report = RunReported(c.flagIndex, slot);
    EXPECT_EQ(report.result, c.result);
    std::vector<std::string> expected;
    for (const auto& name : c.outputs) expected.push_back(work_ + name);
    EXPECT_EQ(g_outputs, expected);
    std::vector<std::string> skipped;
    for (const quel::StepImageResult& image : report.images) {
      if (image.skipped == quel::StepSkip::BandTable) skipped.push_back(image.source);
    }
    expected.clear();
    for (const auto& name : c.skipped) expected.push_back(source_ + name);
    EXPECT_EQ(skipped, expected);
    // The total catches entries skipped for other reasons. For "101" it is 2 outputs and 2 band
    // tables, so a hidden file in the report would make it 5.
    EXPECT_EQ(report.images.size(), c.outputs.size() + c.skipped.size());
  }
}

TEST_F(BatchStepTest, ResultIsTheLastImagesCodeWhenABandTableIsListedLast) {
  WriteSettings(
      "[Work Flow Process Resolution]\nNDVI Resolution=111\n"
      "[NDVI Process Setting]\nMaskCloudWater=0\n");
  g_computeResult = 7;  // every image fails alike; the band table after the last must not count
  std::string slot;
  const quel::StepReport report = RunReported(2, slot);
  // Three images and two band tables, with X.PRJQKM.txt at the end.
  ASSERT_EQ(report.images.size(), 5u);
  EXPECT_EQ(report.images.back().skipped, quel::StepSkip::BandTable);
  EXPECT_EQ(report.result, 7);
  // The same listing with succeeding computations gives 0, so the 7 came from the images and not
  // from the skipped entry.
  g_computeResult = 0;
  EXPECT_EQ(RunReported(2, slot).result, 0);
}

TEST_F(BatchStepTest, MissingMaskSwitchFailsTheStep) {
  WriteSettings("[Work Flow Process Resolution]\nNDVI Resolution=1\n");
  std::string slot;
  EXPECT_EQ(Run(2, slot), -1);
  // The switch is checked before the first computation, so no product is made that could not be
  // finished.
  EXPECT_TRUE(g_outputs.empty());
}

TEST_F(BatchStepTest, MaskingWithoutACloudProductStopsAtTheFirstProduct) {
  WriteSettings(
      "[Work Flow Process Resolution]\nNDVI Resolution=111\n"
      "[NDVI Process Setting]\nMaskCloudWater=1\n");
  std::string slot;  // no cloud and water step ran
  EXPECT_EQ(Run(2, slot), QUEL_STOPPED);
  // The product is computed first and the absent mask is noticed afterwards, hence one output and
  // not zero.
  EXPECT_EQ(g_outputs.size(), 1u);  // later images are not made
}

TEST_F(BatchStepTest, FailedComputationIsNotMaskedAndTheNextImageRuns) {
  WriteSettings(
      "[Work Flow Process Resolution]\nNDVI Resolution=111\n"
      "[NDVI Process Setting]\nMaskCloudWater=1\n");
  g_computeResult = -1;
  // The slot is empty although masking is on. Had a failed image gone on to masking, the step
  // would have stopped after one output instead of trying all three.
  std::string slot;
  EXPECT_EQ(Run(2, slot), -1);
  EXPECT_EQ(g_outputs.size(), 3u);
}

TEST_F(BatchStepTest, CloudStepLeavesItsLastOutputAsTheMask) {
  WriteSettings(
      "[Work Flow Process Resolution]\nCloud Water Resolution=1\n"
      "[Cloud Water Out Type]\nOutType=3\n");
  // A second 1KM image that is listed before X, so that the first and the last output differ and
  // the slot can be told to hold the last.
  ASSERT_TRUE(quel_test::WriteFileBytes(source_ + "A.PRJ1KM.tif", ""));
  std::string slot;
  EXPECT_EQ(Run(1, slot), 0);  // never reads MaskCloudWater
  ASSERT_EQ(g_outputs.size(), 2u);
  EXPECT_EQ(g_outputs.front(), work_ + "A.CLOUDWATER1KM.tif");
  EXPECT_EQ(slot, g_outputs.back());
  EXPECT_EQ(slot, work_ + "X.CLOUDWATER1KM.tif");
  EXPECT_EQ(g_outputType, 3);
}

TEST_F(BatchStepTest, LaiStepTakesItsLookUpTableAndLandCover) {
  quel_test::EnvGuard env;
  const std::string ini = dir_.file("ini");
  ASSERT_TRUE(std::filesystem::create_directories(ini));
  // The expected land cover path shows that [$SampleDir] becomes the Sample folder beside the
  // program folder, not one inside it.
  env.Set("QUEL_PROGRAM_DIR", dir_.file("suite/program"));
  env.Set("QUEL_INI_DIR", ini);
  // No OutType: the output type is 1.
  WriteSettings(
      "[Work Flow Process Resolution]\nLAI Resolution=001\n"
      "[LAI Process Setting]\nMaskCloudWater=0\n"
      "[LAI Land Cover]\nLandCover=[$SampleDir]/lc.tif\n");
  std::string slot;
  ASSERT_EQ(Run(9, slot), 0);
  EXPECT_EQ(g_inputs.lookUpTable, ini + "/LUT_SAVE.ini");  // the default table is absent
  EXPECT_EQ(g_inputs.landCoverPath, dir_.file("suite/Sample") + "/lc.tif");
  EXPECT_EQ(g_inputs.driverName, "GTiff");
  EXPECT_EQ(g_inputs.settingsPath, settings_);
  EXPECT_EQ(g_outputType, 1);

  // The table is chosen anew on each run: once LUT_DEFAULT.ini exists it wins over LUT_SAVE.ini.
  ASSERT_TRUE(quel_test::WriteFileBytes(ini + "/LUT_DEFAULT.ini", ""));
  ASSERT_EQ(Run(9, slot), 0);
  EXPECT_EQ(g_inputs.lookUpTable, ini + "/LUT_DEFAULT.ini");

  g_outputs.clear();
  // A single name of 300 characters exceeds the usual 255-byte limit for file names, so this
  // folder cannot exist.
  env.Set("QUEL_INI_DIR", "/" + std::string(300, 'i'));  // no INI folder
  EXPECT_EQ(Run(9, slot), -1);
  EXPECT_TRUE(g_outputs.empty());
}

// Position i holds flag index i + 1, because flag 0 is gridding and has no row here.
TEST(BatchStepTable, RowsFollowTheFlagOrder) {
  const auto& table = quel::BatchStepTable();
  ASSERT_EQ(table.size(), 10u);
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].flagIndex, static_cast<int>(i) + 1);
  EXPECT_STREQ(quel::FindBatchStep(7)->tag, "LST1");
  EXPECT_EQ(quel::FindBatchStep(0), nullptr);
}

}  // namespace
