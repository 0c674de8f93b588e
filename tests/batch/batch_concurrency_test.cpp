// Two batches on the same input and output folders at once: the second is refused, naming the
// first, and the first files exactly what it files when alone.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "batch/gridded_granule.h"

namespace {

using batch_test::CompareRasters;
using batch_test::FilesUnder;
using batch_test::ReadRaster;

class BatchConcurrencyTest : public batch_test::GriddedGranuleTest {};

const char kSteps[] = "cloud,ndvi,ndsi,lai,rvi";

TEST_F(BatchConcurrencyTest, ASecondBatchOnTheSameOutputIsRefusedWhileTheFirstRuns) {
  const std::string alone = dir_.file("alone");
  const quel_test::ProgramRun reference = RunBatchProgram(GriddedFolder(), alone, kSteps);
  ASSERT_EQ(reference.status, 0) << reference.output;

  const std::string out = dir_.file("out");
  pid_t firstPid = 0;
  quel_test::ProgramRun second;
  // The first prints its first step once it holds the output folder: the second runs then,
  // with the first paused meanwhile so that it cannot finish first on a slow machine.
  const quel_test::ProgramRun first =
      RunBatchProgram(GriddedFolder(), out, kSteps, [&](const std::string& line, pid_t pid) {
        if (firstPid != 0 || line.rfind("== ", 0) != 0) return;
        firstPid = pid;
        kill(pid, SIGSTOP);
        second = RunBatchProgram(GriddedFolder(), out, kSteps);
        kill(pid, SIGCONT);
      });
  ASSERT_NE(firstPid, 0) << first.output;
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.output.find("pid " + std::to_string(firstPid)), std::string::npos)
      << second.output;

  const std::vector<std::string> filed = FilesUnder(out);
  ASSERT_EQ(filed, FilesUnder(alone));
  for (const std::string& file : filed) {
    if (file.size() < 4 || file.compare(file.size() - 4, 4, ".tif") != 0) continue;
    EXPECT_EQ(CompareRasters(ReadRaster(alone + "/" + file), ReadRaster(out + "/" + file)), "")
        << file;
  }
}

}  // namespace
