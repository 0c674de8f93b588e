// The reasons the library's exports give for their failures (quelGetLastErrorMsg), one table row
// per kind of failure: a missing look-up table or settings key, a stop, a mask that cannot be
// opened (the same code as a stop, told apart by the reason), an output that cannot be written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "batch/batch_step.h"
#include "support/progress_recorder.h"
#include "support/raster_files.h"
#include "quelImgProc.h"
#include "quelModisProduction.h"
#include "quelSystem.h"
#include "support/temp_dir.h"

namespace {

using quel_test::Grid;

// Reports success without writing a file, so that MaskedStep gets as far as the mask and the
// reason found is the mask's own.
int32_t SucceedingComputation(const quel::StepInputs&, void*, const std::string&, QVRSDataType) {
  return 0;
}

class ExportReasons : public ::testing::Test {
 protected:
  void SetUp() override {
    // Five bands, since the LST2 rows name bands up to 5. Every cell holds 100.
    image_ = quel_test::CreateRaster(dir_.file("image.tif"), kGrid, QVRS_UInt16,
                                     std::vector<std::vector<double>>(5, Cells(100.0)));
    ASSERT_NE(image_, nullptr);
    // An ordinary file that the test later uses as if it were a folder.
    ASSERT_TRUE(quel_test::WriteFileBytes(dir_.file("plain.txt"), "not a raster\n"));
    ASSERT_TRUE(quel::MakeFolders(dir_.file("src")));
    // The only file in the source folder. Its name is what makes the NDVI step list it as a 1KM
    // image.
    ASSERT_TRUE(quel_test::WriteFileBytes(dir_.file("src/X.PRJ1KM.tif"), ""));
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when an assertion in SetUp failed, so image_ may still be
    // null here.
    if (image_) qvRSClose(image_);
  }
  static std::vector<double> Cells(double v) {
    return std::vector<double>(kGrid.width * kGrid.height, v);
  }

  // Runs the batch's NDVI step over one (pretended) gridded image with masking on.
  int32_t MaskedStep(std::string maskSlot, std::string* imageReason) {
    // maskSlot is taken by value because the step needs a slot it can write to, while the callers
    // pass temporaries. An empty string means that no cloud step has run.
    EXPECT_TRUE(quel_test::WriteFileBytes(dir_.file("batch.ini"),
                                          "[Work Flow Process Resolution]\nNDVI Resolution=1\n"
                                          "[NDVI Process Setting]\nMaskCloudWater=1\n"));
    quel::BatchStepInfo step = *quel::FindBatchStep(2);
    step.compute = SucceedingComputation;
    const quel::StepReport report =
        quel::RunBatchStepReported(step, dir_.file("src") + "/", maskSlot, dir_.file("work") + "/",
                                   "GTiff", dir_.file("batch.ini").c_str());
    EXPECT_EQ(report.images.size(), 1u);
    // EXPECT_EQ does not leave the function, so the entry is read only if there is one. The reason
    // comes from the image's entry, not from the step's message.
    if (!report.images.empty()) *imageReason = report.images[0].message;
    return report.result;
  }

  static constexpr Grid kGrid{0.0, 4.0, 1.0, 1.0, 4, 4};
  quel_test::TempDir dir_;
  // Owned by the fixture. The rows share this one open raster, so none of them may close it.
  void* image_ = nullptr;
};

TEST_F(ExportReasons, EachFailureSaysWhy) {
  const std::string plain = dir_.file("plain.txt");
  // No file can be created beneath a regular file, whatever rights the user has, so this fails
  // even for root, where a read-only folder might not.
  const std::string unwritable = plain + "/out.tif";  // a folder that is a file
  const std::string missingLut = dir_.file("no_lut.ini");
  struct Case {
    const char* what;
    // Returns the code. It fills `reason` when the text is in a step report, and otherwise leaves
    // it empty so that the loop asks quelGetLastErrorMsg.
    std::function<int32_t(std::string* reason)> run;
    int32_t code;
    std::vector<std::string> says;
    // Separates failures that share a code. QUEL_STOPPED is returned both for a real stop and for
    // an unusable mask, so each of those rows forbids wording that belongs to the other.
    std::vector<std::string> neverSays;
  };
  const Case cases[] = {
      {"look-up table missing",
       [&](std::string*) {
         return quelLaiByNdvi(image_, image_, dir_.file("lai.tif").c_str(), "GTiff", QVRS_Float32,
                              missingLut.c_str(), nullptr, nullptr);
       },
       -1,
       {"look-up table", missingLut, "does not exist"},
       {}},
      {"stop requested during LST2",
       [&](std::string*) {
         // The recorder has to exist before the export is called and to outlive the call, as it is
         // what requests the stop.
         quel_test::ProgressRecorder stop(quel_test::StopAtPoll(1));
         // The band numbers are given directly, which is why the settings path in the call is
         // null.
         const Lst2Param bands{2, 1, 3, 4, 5};
         return quelLst2Production(image_, nullptr, dir_.file("lst2.tif").c_str(), "GTiff",
                                   QVRS_Float32, nullptr, &bands, nullptr);
       },
       QUEL_STOPPED,
       {"stopped on request"},
       {"mask"}},
      {"stop requested during masking",
       [&](std::string*) {
         // image_ serves as both product and mask, so no second raster is needed to reach the
         // polling.
         quel_test::ProgressRecorder stop(quel_test::StopAtPoll(1));
         const int32_t codes[] = {255};
         const int32_t enabled[] = {1};
         return quelMaskByV7x(image_, image_, codes, enabled, 1);
       },
       QUEL_STOPPED,
       {"stopped on request"},
       {"open"}},
      {"the batch's mask cannot be opened",
       [&](std::string* reason) { return MaskedStep(dir_.file("no_mask.tif"), reason); },
       QUEL_STOPPED,
       {"cannot open the mask", "no_mask.tif", "not a stop request"},
       {"stopped on request"}},
      {"the batch has no mask yet",
       [&](std::string* reason) { return MaskedStep("", reason); },
       QUEL_STOPPED,
       {"no cloud and water mask", "not a stop request"},
       {"stopped on request"}},
      {"formula product output not writable",
       [&](std::string*) {
         const tagNdviParam bands{1, 2};
         return quelNdviProduction(image_, nullptr, unwritable.c_str(), "GTiff", QVRS_Byte, nullptr,
                                   &bands, nullptr);
       },
       QUEL_ENGINE_CREATE_FAILED,
       {"cannot create", unwritable},
       {}},
      {"LST2 output not writable",
       [&](std::string*) {
         // The same unwritable path as in the row above, but LST2 answers -1 where the formula
         // product answers QUEL_ENGINE_CREATE_FAILED. Only the reason text is common to both.
         const Lst2Param bands{2, 1, 3, 4, 5};
         return quelLst2Production(image_, nullptr, unwritable.c_str(), "GTiff", QVRS_Float32,
                                   nullptr, &bands, nullptr);
       },
       -1,
       {"cannot create", unwritable},
       {}},
      {"settings key missing from the batch settings file",
       [&](std::string* reason) {
         // This failure belongs to the whole step and not to an image, so the reason is read from
         // the report's own message.
         std::string slot;
         const quel::StepReport report = quel::RunBatchStepReported(
             *quel::FindBatchStep(2), dir_.file("src") + "/", slot, dir_.file("work") + "/",
             "GTiff", dir_.file("absent.ini").c_str());
         *reason = report.message;
         return report.result;
       },
       -1,
       {"NDVI Resolution", "absent.ini"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason;
    EXPECT_EQ(c.run(&reason), c.code);
    // Must come straight after the run, because a later library failure could replace the last
    // message. A step row that left its reason empty would also be judged by this text.
    if (reason.empty()) reason = quelGetLastErrorMsg();
    for (const std::string& text : c.says)
      EXPECT_NE(reason.find(text), std::string::npos) << reason;
    for (const std::string& text : c.neverSays)
      EXPECT_EQ(reason.find(text), std::string::npos) << reason;
  }
}

}  // namespace
