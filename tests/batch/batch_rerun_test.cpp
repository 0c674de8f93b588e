// A batch run after a killed one on the same folders: the killed run's products are neither
// filed as the new run's results nor deleted with its work.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "batch/batch_driver.h"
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
  const std::string lockFile =
      out + "/" +
      quel::OutputFolderLock::FileName(quel::FormBatchFolders(GriddedFolder(), out).granuleName);
  ASSERT_TRUE(quel::PathExists(lockFile));
  std::map<std::string, std::string> leftovers;  // what the killed run wrote, and its bytes
  for (const std::string& file : batch_test::FilesUnder(out)) {
    if (out + "/" + file != lockFile) leftovers[file] = quel_test::ReadFileBytes(out + "/" + file);
  }
  ASSERT_TRUE(Contains(killedRun.output, "CLOUDWATER1KM")) << killedRun.output;
  ASSERT_GE(leftovers.size(), 4u) << "the cloud and NDVI products";

  // The new run files nothing: without the cloud step NDVI's first image cannot be masked, and
  // the granule is filed whole or not at all.
  const quel_test::ProgramRun rerun = RunBatchProgram(GriddedFolder(), out, "ndvi,rvi");
  EXPECT_EQ(rerun.status, 1) << rerun.output;
  EXPECT_TRUE(Contains(rerun.output, "kept, not filed: what earlier runs left in "))
      << rerun.output;
  EXPECT_TRUE(quel::FindFiles(out + "/NDVI", "*").empty()) << rerun.output;
  EXPECT_TRUE(quel::FindFiles(out + "/RVI", "*").empty()) << rerun.output;
  for (const auto& [file, bytes] : leftovers) {
    EXPECT_TRUE(quel_test::ReadFileBytes(out + "/" + file) == bytes) << file << " lost or changed";
  }
}

}  // namespace
