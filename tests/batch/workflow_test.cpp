#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/env_guard.h"
#include "batch/workflow_launcher.h"
#include "quelModisProduction.h"
#include "support/temp_dir.h"

namespace {

using quel_test::EnvGuard;
using quel_test::ReadFileBytes;
using quel_test::TempDir;

// This test program doubles as the fake workflow program: started with
// QUEL_FAKE_WORKFLOW_RECORD set, it writes its whole argv (argv[0] included, which a script
// could not see) one text a line into that file, and exits with QUEL_FAKE_WORKFLOW_STATUS.
const bool kFakeWorkflow = [] {
  const char* record = std::getenv("QUEL_FAKE_WORKFLOW_RECORD");
  if (!record) return false;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::ostringstream raw;
  raw << in.rdbuf();
  std::string lines = raw.str();
  for (char& c : lines)
    if (c == '\0') c = '\n';
  std::ofstream(record, std::ios::binary) << lines;
  const char* status = std::getenv("QUEL_FAKE_WORKFLOW_STATUS");
  _exit(status ? std::atoi(status) : 0);
}();

TEST(WorkflowCommandLine, FormedAsTheProgramExpects) {
  struct Case {
    const char* texts[5];
    const char* line;
  } cases[] = {
      {{"alpha", "beta", "gamma", "delta", "-x"}, R"("alpha" "beta" gamma "delta" -x)"},
      {{"alpha", "beta", "gamma", "delta", ""}, R"("alpha" "beta" gamma "delta" )"},
      {{nullptr, nullptr, nullptr, nullptr, "f"}, R"("" ""  "" f)"},
      {{"C:\\a b", "x", "y z", "w", "-p 1"}, R"("C:\a b" "x" y z "w" -p 1)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quel::WorkflowCommandLine(c.texts[0], c.texts[1], c.texts[2], c.texts[3], c.texts[4]),
              c.line);
}

class WorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("QUEL_PROGRAM_DIR", dir_.path());
    env_.Set("QUEL_TEMP_DIR", dir_.path());
    record_ = dir_.file("argv.txt");
    env_.Set("QUEL_FAKE_WORKFLOW_RECORD", record_);
    program_ = dir_.file("quelWorkFlow");
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    ASSERT_EQ(symlink(self, program_.c_str()), 0);
  }
  TempDir dir_;
  EnvGuard env_;
  std::string record_, program_;
};

TEST_F(WorkflowTest, StartsTheProgramWithTheSplitCommandLine) {
  env_.Set("QUEL_FAKE_WORKFLOW_STATUS", "3");  // its exit status is not the launcher's result
  ASSERT_EQ(quelWorkFlow("first text", "second", "third", "fourth", "-x \"a b\""), 0);
  EXPECT_EQ(ReadFileBytes(record_), "first text\nsecond\nthird\nfourth\n-x\na b\n");
}

TEST_F(WorkflowTest, RefusesWithoutStartingAnything) {
  EXPECT_EQ(quelWorkFlow("a", "b", "c", "d", nullptr), -1);
  // A command line of 2047 characters starts; one more does not.
  const std::string fits(2047 - quel::WorkflowCommandLine("a", "b", "c", "d", "").size(), 'x');
  EXPECT_EQ(quelWorkFlow("a", "b", "c", "d", (fits + "x").c_str()), -1);
  EXPECT_FALSE(std::ifstream(record_).good());
  EXPECT_EQ(quelWorkFlow("a", "b", "c", "d", fits.c_str()), 0);
  EXPECT_TRUE(std::ifstream(record_).good());

  unlink(program_.c_str());
  EXPECT_EQ(quelWorkFlow("a", "b", "c", "d", ""), -1);        // no program
  env_.Set("QUEL_PROGRAM_DIR", "/" + std::string(250, 'p'));  // program path over 259
  EXPECT_EQ(quelWorkFlow("a", "b", "c", "d", ""), -1);
  env_.Set("QUEL_PROGRAM_DIR", "/" + std::string(300, 'p'));  // no directory record
  EXPECT_EQ(quelWorkFlow("a", "b", "c", "d", ""), -1);
}

}  // namespace
