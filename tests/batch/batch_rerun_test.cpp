// A batch run after a killed one on the same folders: the killed run's products are neither
// filed as the new run's results nor deleted with its work.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "batch/gridded_granule.h"
#include "batch/output_lock.h"
#include "quelSystem.h"

namespace {

class BatchRerunTest : public batch_test::GriddedGranuleTest {};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(BatchRerunTest, AfterAKilledRunOnlyTheNewRunsOwnProductsAreFiled) {
  const std::string out = dir_.file("out");
  bool killed = false;
  const quel_test::ProgramRun killedRun =
      RunBatchProgram(GriddedFolder(), out, "cloud,ndvi,ndsi,ndwi,vswi,evi,lst,lst2,lai,rvi",
                      [&](const std::string& line, pid_t pid) {
                        if (!killed && line == "== ndsi") killed = kill(pid, SIGKILL) == 0;
                      });
  ASSERT_TRUE(killed) << killedRun.output;
  ASSERT_EQ(killedRun.status, 128 + SIGKILL) << killedRun.output;
  // The killed run's lock file stays behind; it must not block the next run.
  const std::string lockFile = out + "/" + quel::OutputFolderLock::kFileName;
  ASSERT_TRUE(quel::PathExists(lockFile));
  std::map<std::string, std::string> leftovers;  // what the killed run wrote, and its bytes
  for (const std::string& file : batch_test::FilesUnder(out)) {
    if (out + "/" + file != lockFile) leftovers[file] = quel_test::ReadFileBytes(out + "/" + file);
  }
  ASSERT_TRUE(Contains(killedRun.output, "CLOUDWATER1KM")) << killedRun.output;
  ASSERT_GE(leftovers.size(), 4u) << "the cloud and NDVI products";

  // The new run's NDVI step files nothing: without the cloud step its first image cannot be
  // masked, and its other images are not made.
  const quel_test::ProgramRun rerun = RunBatchProgram(GriddedFolder(), out, "ndvi,rvi");
  EXPECT_EQ(rerun.status, 1) << rerun.output;
  EXPECT_TRUE(Contains(rerun.output, "kept, not filed: what earlier runs left in "))
      << rerun.output;
  EXPECT_TRUE(quel::FindFiles(out + "/NDVI", "*").empty()) << rerun.output;
  EXPECT_EQ(quel::FindFiles(out + "/RVI", "*.tif").size(), 3u) << rerun.output;
  for (const auto& [file, bytes] : leftovers) {
    EXPECT_TRUE(quel_test::ReadFileBytes(out + "/" + file) == bytes) << file << " lost or changed";
  }
}

}  // namespace
