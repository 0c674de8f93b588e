// A granule's lock in an output folder: one holder at a time per granule, the holder named to
// the refused, other granules free meanwhile, and a lock file left by a holder that ended
// (however it ended) no obstacle.
#include "batch/output_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace {

TEST(OutputFolderLock, OneHolderPerGranuleAndTheRefusedIsToldWho) {
  quel_test::TempDir dir;
  const std::string lockFile = dir.file(quel::OutputFolderLock::FileName("G1"));
  std::string why;
  {
    quel::OutputFolderLock first;
    ASSERT_TRUE(first.Acquire(dir.path(), "G1", &why)) << why;
    // A second lock is refused even in the same process: the lock is per open file.
    quel::OutputFolderLock second;
    EXPECT_FALSE(second.Acquire(dir.path(), "G1", &why));
    EXPECT_NE(why.find("granule G1 in the output folder " + dir.path() +
                       " is in use by another batch (pid " + std::to_string(getpid()) +
                       ", started "),
              std::string::npos)
        << why;
    // Another granule's batch files into the same folder meanwhile.
    quel::OutputFolderLock other;
    EXPECT_TRUE(other.Acquire(dir.path(), "G2", &why)) << why;
  }
  EXPECT_FALSE(quel_test::FileExists(lockFile)) << "released with its file";
  quel::OutputFolderLock again;
  EXPECT_TRUE(again.Acquire(dir.path(), "G1", &why)) << why;
}

TEST(OutputFolderLock, AStaleLockFileDoesNotBlock) {
  quel_test::TempDir dir;
  const std::string lockFile = dir.file(quel::OutputFolderLock::FileName("G1"));
  ASSERT_TRUE(quel_test::WriteFileBytes(lockFile, "pid 999999, started 2001-01-01 00:00:00\n"));
  quel::OutputFolderLock lock;
  std::string why;
  ASSERT_TRUE(lock.Acquire(dir.path(), "G1", &why)) << why;
  EXPECT_EQ(quel_test::ReadFileBytes(lockFile).rfind("pid " + std::to_string(getpid()), 0), 0u);
}

TEST(OutputFolderLock, AFolderThatCannotHoldTheLockFileIsRefused) {
  quel_test::TempDir dir;
  quel::OutputFolderLock lock;
  std::string why;
  EXPECT_FALSE(lock.Acquire(dir.file("absent"), "G1", &why));
  EXPECT_NE(why.find("cannot create the lock file"), std::string::npos) << why;
}

}  // namespace
