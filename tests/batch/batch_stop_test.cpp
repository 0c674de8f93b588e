// A stop requested while the batch makes its very last image (no later image or step would see
// it) still files nothing: a stopped batch leaves its work folder as it is.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/gridded_granule.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelSystem.h"

namespace {

// Requests a stop when the product computation of the last image of the last step starts: the
// batch observer counts that step's images, the progress hook sees the computation begin.
struct StopAtLastImage {
  int lastStep = 0;
  int imagesBeforeLast = 0;
  std::atomic<bool> armed{false};
  std::atomic<bool> requested{false};
  int lastStepImages = 0;
};

void OnImageDone(void* context, const quel::BatchStepInfo& step,
                 const quel::StepImageResult& image) {
  auto* stop = static_cast<StopAtLastImage*>(context);
  if (step.flagIndex != stop->lastStep || image.skipped != quel::StepSkip::None) return;
  if (++stop->lastStepImages == stop->imagesBeforeLast) stop->armed = true;
}

void OnProgressStart(void* context) {
  auto* stop = static_cast<StopAtLastImage*>(context);
  if (stop->armed && !stop->requested.exchange(true)) QuelRequestStop();
}

class BatchStopTest : public batch_test::GriddedGranuleTest {
 protected:
  void SetUp() override {
    GriddedGranuleTest::SetUp();
    QuelClearStopRequest();
  }
  void TearDown() override {
    QuelSetProgressHandler(nullptr);
    QuelClearStopRequest();
  }
};

TEST_F(BatchStopTest, StopDuringTheLastImageOfTheLastStepFilesNothing) {
  int32_t flags[QUEL_BATCH_FLAG_COUNT] = {0};
  for (int index = 1; index < QUEL_BATCH_FLAG_COUNT; ++index) flags[index] = 1;
  StopAtLastImage stop;
  stop.lastStep = QUEL_BATCH_FLAG_COUNT - 1;  // RVI, at 1KM, HKM and QKM in these settings
  stop.imagesBeforeLast = 2;

  quel::BatchObserver observer;
  observer.context = &stop;
  observer.imageDone = OnImageDone;
  QuelProgressHandler handler{};
  handler.context = &stop;
  handler.start = OnProgressStart;
  QuelSetProgressHandler(&handler);

  const std::string output = dir_.file("out");
  const quel::BatchReport report = RunBatchInto(output, flags, &observer);

  ASSERT_TRUE(stop.requested) << "the last image's computation never started";
  ASSERT_EQ(report.steps.size(), 10u);  // every step ran: the stop came during the last
  EXPECT_EQ(stop.lastStepImages, 3);
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(report.result, -1);
  // Nothing filed: the output folder holds the batch folder only, and that this run's work
  // folder, with the products in it.
  auto entriesOf = [](const std::string& folder) {
    std::vector<quel::DirEntry> entries;
    EXPECT_TRUE(quel::ListFolder(folder, &entries)) << folder;
    std::vector<std::string> names;
    for (const quel::DirEntry& entry : entries) names.push_back(folder + entry.name + "/");
    return names;
  };
  EXPECT_EQ(entriesOf(output + "/"), std::vector<std::string>{report.folders.batchFolder});
  EXPECT_EQ(entriesOf(report.folders.batchFolder),
            std::vector<std::string>{report.folders.workFolder});
  EXPECT_TRUE(quel::PathExists(report.folders.workFolder + ProductName("RVI", "HKM")));
  EXPECT_TRUE(quel::PathExists(report.folders.workFolder + ProductName("NDVI", "QKM")));
}

}  // namespace
