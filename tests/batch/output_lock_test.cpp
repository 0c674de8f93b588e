// The output folder's lock: one holder at a time, the holder named to the refused, and a lock
// file left by a holder that ended (however it ended) no obstacle.
#include "batch/output_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace {

TEST(OutputFolderLock, OneHolderAtATimeAndTheRefusedIsToldWho) {
  quel_test::TempDir dir;
  const std::string lockFile = dir.file(quel::OutputFolderLock::kFileName);
  std::string why;
  {
    quel::OutputFolderLock first;
    ASSERT_TRUE(first.Acquire(dir.path(), &why)) << why;
    // A second lock is refused even in the same process: the lock is per open file.
    quel::OutputFolderLock second;
    EXPECT_FALSE(second.Acquire(dir.path(), &why));
    EXPECT_NE(why.find("in use by another batch (pid " + std::to_string(getpid()) + ", started "),
              std::string::npos)
        << why;
  }
  EXPECT_FALSE(quel_test::FileExists(lockFile)) << "released with its file";
  quel::OutputFolderLock again;
  EXPECT_TRUE(again.Acquire(dir.path(), &why)) << why;
}

TEST(OutputFolderLock, AStaleLockFileDoesNotBlock) {
  quel_test::TempDir dir;
  const std::string lockFile = dir.file(quel::OutputFolderLock::kFileName);
  ASSERT_TRUE(quel_test::WriteFileBytes(lockFile, "pid 999999, started 2001-01-01 00:00:00\n"));
  quel::OutputFolderLock lock;
  std::string why;
  ASSERT_TRUE(lock.Acquire(dir.path(), &why)) << why;
  EXPECT_EQ(quel_test::ReadFileBytes(lockFile).rfind("pid " + std::to_string(getpid()), 0), 0u);
}

TEST(OutputFolderLock, AFolderThatCannotHoldTheLockFileIsRefused) {
  quel_test::TempDir dir;
  quel::OutputFolderLock lock;
  std::string why;
  EXPECT_FALSE(lock.Acquire(dir.file("absent"), &why));
  EXPECT_NE(why.find("cannot create the lock file"), std::string::npos) << why;
}

}  // namespace
