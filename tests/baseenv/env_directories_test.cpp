/*
 * Changes environment variables and checks the folder record that the library builds from them:
 * field positions, trimmed slashes, defaults, the length limit and one record per thread. The
 * variables are set before the call that should see them, because each call reads the environment
 * anew. Pointers are asserted non-null before use, since null is the answer for a path that does
 * not fit.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>

#include "support/env_guard.h"
#include "quelBaseEnv.h"

namespace {

using quel_test::EnvGuard;

TEST(EnvDirectories, FieldsSitWhereCallersReadThem) {
  // From 128 to 384 leaves 256 bytes for the program folder, which is the limit tested further
  // down.
  EXPECT_EQ(offsetof(QuelEnvDirectories, ProgramDir), 128u);
  EXPECT_EQ(offsetof(QuelEnvDirectories, TempDir), 384u);
}

TEST(EnvDirectories, ComeFromTheEnvironmentWithoutTrailingSlash) {
  EnvGuard env;
  env.Set("QUEL_PROGRAM_DIR", "/opt/suite/program/");
  env.Set("QUEL_TEMP_DIR", "/scratch//");
  const QuelEnvDirectories* dirs = GetEnvDirectories();
  ASSERT_NE(dirs, nullptr);
  // Read through raw offsets on purpose, the way a caller without the struct would.
  const char* bytes = reinterpret_cast<const char*>(dirs);
  EXPECT_STREQ(bytes + 128, "/opt/suite/program");
  EXPECT_STREQ(bytes + 384, "/scratch");
  for (size_t i = 0; i < sizeof dirs->Reserved; ++i) ASSERT_EQ(dirs->Reserved[i], 0) << i;
  // A second call reads the environment again.
  env.Set("QUEL_PROGRAM_DIR", "/elsewhere");
  ASSERT_NE(GetEnvDirectories(), nullptr);
  EXPECT_STREQ(GetEnvDirectories()->ProgramDir, "/elsewhere");
}

TEST(EnvDirectories, DefaultsFollowTheInstallLayout) {
  EnvGuard env;
  env.Clear("QUEL_PROGRAM_DIR");
  env.Clear("QUEL_TEMP_DIR");
  env.Set("TMPDIR", "/var/tmp/");
  const QuelEnvDirectories* dirs = GetEnvDirectories();
  ASSERT_NE(dirs, nullptr);
  // The test program runs from <build>/bin, so the program folder is the build folder.
  EXPECT_EQ(std::string(dirs->ProgramDir), QUEL_BINARY_DIR);
  EXPECT_STREQ(dirs->TempDir, "/var/tmp");
  // With both variables gone only the built-in /tmp is left.
  env.Clear("TMPDIR");
  ASSERT_NE(GetEnvDirectories(), nullptr);
  EXPECT_STREQ(GetEnvDirectories()->TempDir, "/tmp");
}

TEST(EnvDirectories, PathThatDoesNotFitGivesNoRecord) {
  EnvGuard env;
  env.Set("QUEL_TEMP_DIR", "/tmp");
  env.Set("QUEL_PROGRAM_DIR", "/" + std::string(254, 'p'));  // 255 bytes and the NUL: fits
  ASSERT_NE(GetEnvDirectories(), nullptr);
  EXPECT_EQ(std::string(GetEnvDirectories()->ProgramDir).size(), 255u);
  // One byte more makes 256 and leaves no room for the NUL; the answer is null, not a shortened
  // path.
  env.Set("QUEL_PROGRAM_DIR", "/" + std::string(255, 'p'));
  EXPECT_EQ(GetEnvDirectories(), nullptr);
  // Made valid again, so that only the temp folder can cause the next null.
  env.Set("QUEL_PROGRAM_DIR", "/opt/p");
  env.Set("QUEL_TEMP_DIR", "/" + std::string(300, 't'));
  EXPECT_EQ(GetEnvDirectories(), nullptr);
}

TEST(EnvDirectories, IniFolderIsKindElevenOnly) {
  EnvGuard env;
  env.Set("QUEL_PROGRAM_DIR", "/opt/suite/program");
  env.Set("QUEL_INI_DIR", "/etc/quel/");
  ASSERT_NE(GetEnvDirectory(IniDirKind), nullptr);
  EXPECT_STREQ(GetEnvDirectory(IniDirKind), "/etc/quel");
  env.Clear("QUEL_INI_DIR");
  ASSERT_NE(GetEnvDirectory(IniDirKind), nullptr);
  EXPECT_STREQ(GetEnvDirectory(IniDirKind), "/opt/suite/program/ini");
  // 10 and 12 are the direct neighbours of the one valid kind.
  for (int kind : {0, 10, 12, -1}) EXPECT_EQ(GetEnvDirectory(kind), nullptr) << kind;
}

TEST(EnvDirectories, EachThreadHasItsOwnRecord) {
  EnvGuard env;
  env.Set("QUEL_PROGRAM_DIR", "/opt/p");
  const QuelEnvDirectories* mine = GetEnvDirectories();
  const QuelEnvDirectories* other = nullptr;
  // join() makes the assignment to other visible here. Only the address is compared; the record
  // belongs to a thread that has ended and must not be read.
  std::thread([&] { other = GetEnvDirectories(); }).join();
  EXPECT_NE(mine, other);
  EXPECT_STREQ(mine->ProgramDir, "/opt/p");
}

}  // namespace
