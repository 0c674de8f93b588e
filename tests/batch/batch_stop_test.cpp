// A stop requested while the batch makes its very last image (no later image or step would see
// it) still files nothing: a stopped batch leaves its work folder as it is. A stop while the
// gridding tool runs ends the tool and the batch at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "batch/gridded_granule.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelSystem.h"
#include "support/env_guard.h"
#include "support/hdf4_frame.h"
#include "support/temp_dir.h"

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

TEST_F(BatchStopTest, StopWhileGriddingEndsTheToolAndTheBatch) {
  // A granule of well-formed HDF4 frames and a gridding tool that would run for a minute.
  const std::string granule = dir_.file("in/G");
  ASSERT_TRUE(quel::MakeFolders(granule));
  for (const char* suffix : {".MOD021KM.hdf", ".MOD02HKM.hdf", ".MOD02QKM.hdf", ".MOD03.hdf"})
    ASSERT_TRUE(quel_test::WriteFileBytes(granule + "/G" + suffix, quel_test::Hdf4FrameBytes()));
  const std::string tool = dir_.file("slow-swath2grid");
  ASSERT_TRUE(quel_test::WriteFileBytes(tool, "#!/bin/sh\nexec sleep 60\n"));
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  quel_test::EnvGuard env;
  env.Set("QUEL_SWATH2GRID", tool);

  int32_t flags[QUEL_BATCH_FLAG_COUNT] = {0};
  flags[0] = flags[2] = 1;  // gridding and NDVI
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QuelRequestStop();
  });
  const auto start = std::chrono::steady_clock::now();
  const std::string output = dir_.file("out");
  const quel::BatchReport report =
      quel::RunBatch(granule.c_str(), output.c_str(), "GTiff", Settings().c_str(), flags);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stopper.join();
  EXPECT_LT(seconds, 10.0);
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(report.result, -1);
  EXPECT_TRUE(report.steps.empty());
  EXPECT_EQ(std::string(quelGetLastErrorMsg()),
            "stopped on request while gridding; nothing was made");
  // The empty work folder and batch folder are gone with the stopped tool's scratch.
  EXPECT_FALSE(quel::PathExists(report.folders.batchFolder));
}

}  // namespace
