// The batch driver's folders and its refusals.
#include "batch/batch_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quelModisProduction.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The granule's name is what follows the last slash and the log folder is what precedes it. A
// trailing slash therefore gives an empty name, and a path without a slash gives an empty log
// folder.
TEST(BatchFolders, FromTheInputFolderPath) {
  struct Case {
    const char* input;
    const char* granule;
    const char* log;
    const char* work;
  } cases[] = {
      {"/data/in/G1", "G1", "/data/in", "/out/G1_BATCH/"},
      {"/data/in/G1/", "", "/data/in/G1", "/out/_BATCH/"},  // a trailing separator
      {"G1", "G1", "", "/out/G1_BATCH/"},
  };
  for (const auto& c : cases) {
    const auto folders = quel::FormBatchFolders(c.input, "/out");
    EXPECT_EQ(folders.granuleName, c.granule) << c.input;
    EXPECT_EQ(folders.logFolder, c.log) << c.input;
    EXPECT_EQ(folders.batchFolder, c.work) << c.input;
    EXPECT_EQ(folders.workFolder, "") << "made by the run";
  }
}

// Points the program and temp folders into a temporary directory, so the log configuration that
// the driver rewrites is the test's own copy.
class BatchDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.file("program");
    fs::create_directories(program_);
    env_.Set("QUEL_PROGRAM_DIR", program_);
    env_.Set("QUEL_TEMP_DIR", dir_.path());
    properties_ = program_ + "/log4cxx.properties";
    // The old file name is a marker: whether it is still there tells if a call got as far as
    // rewriting the log configuration.
    ASSERT_TRUE(quel_test::WriteFileBytes(properties_, "log4j.appender.F1.File = old.log\n"));
    input_ = dir_.file("in/G1");
    fs::create_directories(input_);
  }

  quel_test::TempDir dir_;
  quel_test::EnvGuard env_;
  std::string program_, properties_, input_;
};

// Each case spoils one argument, as null or as empty text where it is a string, and leaves the
// others usable.
TEST_F(BatchDriverTest, MissingArgumentsChangeNothing) {
  const int32_t flags[11] = {0};
  const std::string out = dir_.file("out");
  const char* in = input_.c_str();
  struct Case {
    const char* input;
    const char* output;
    const char* driver;
    const int32_t* flags;
  } cases[] = {
      {nullptr, out.c_str(), "GTiff", flags}, {"", out.c_str(), "GTiff", flags},
      {in, nullptr, "GTiff", flags},          {in, "", "GTiff", flags},
      {in, out.c_str(), nullptr, flags},      {in, out.c_str(), "", flags},
      {in, out.c_str(), "GTiff", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quelBatchProduction(c.input, c.output, c.driver, "s.ini", c.flags), -1)
        << (c.input ? c.input : "(null)") << " | " << (c.output ? c.output : "(null)") << " | "
        << (c.driver ? c.driver : "(null)");
    // The return value alone proves little, since a run with no step selected also gives -1; the
    // untouched properties file shows that the call stopped before doing anything.
    EXPECT_EQ(quel_test::ReadFileBytes(properties_), "log4j.appender.F1.File = old.log\n");
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(BatchDriverTest, NoStepRewritesTheLogAndFilesNothing) {
  const int32_t flags[11] = {0};
  EXPECT_EQ(quelBatchProduction(input_.c_str(), dir_.file("out").c_str(), "GTiff", nullptr, flags),
            -1);  // there is no work folder to remove
  // The log goes beside the input folder: for in/G1 it is in/ModisBatchProc.log.
  EXPECT_EQ(quel_test::ReadFileBytes(properties_),
            "log4j.appender.F1.File = " + dir_.file("in") + "/ModisBatchProc.log\n");
}

TEST_F(BatchDriverTest, GriddingWithoutSettingsFails) {
  int32_t flags[11] = {0};
  // Flag 0 turns on gridding, the step that cannot work without a settings file.
  flags[0] = 1;
  EXPECT_EQ(quelBatchProduction(input_.c_str(), dir_.file("out").c_str(), "GTiff", nullptr, flags),
            -1);
  // The batch folder is named after the granule, G1 plus _BATCH, and must not exist after the
  // failure.
  EXPECT_FALSE(fs::exists(dir_.file("out/G1_BATCH")));
}

}  // namespace
