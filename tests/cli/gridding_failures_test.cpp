// quelmodis grid and batch when a resolution cannot be gridded: the real swath2grid behind a
// wrapper (QUEL_SWATH2GRID) that kills itself with SIGSEGV for the 500 m run (as the HDF4 library
// does on some damaged files), or a zero-length 1 km file. Standard error is kept apart from
// standard output: a script that keeps only stderr must learn why the exit status is 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quelSystem.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kBin = std::string(QUEL_BINARY_DIR) + "/bin";

struct SplitRun {
  int status = -1;
  std::string output;  // stdout and stderr
  std::string errors;  // stderr alone
};

struct FailureCase {
  const char* name;
  const char* command;  // "grid" or "batch"
  bool crashHkm;        // else the 1 km file is emptied
  const char* failed;   // the resolution not gridded
  const char* reason;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class GriddingFailureTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override {
    if (!fs::exists(kBin + "/quelmodis") || !fs::exists(kBin + "/swath2grid")) {
      GTEST_SKIP() << "quelmodis or swath2grid is not built";
    }
    input_ = dir_.file("A2026350_0300");
    const quel_test::ProgramRun made =
        quel_test::RunProgram({kBin + "/quelmodis", "sample", input_});
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string wrapper = dir_.file("bin/swath2grid");
    fs::create_directories(dir_.file("bin"));
    ASSERT_TRUE(quel_test::WriteFileBytes(
        wrapper, "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in -of=*PRJHKM) [ \"$CRASH_HKM\" = 1 ] "
                 "&& kill -SEGV $$;; esac; done\nexec '" + kBin + "/swath2grid' \"$@\"\n"));
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    settings_ = dir_.file("batch.ini");
    ASSERT_TRUE(quel_test::WriteFileBytes(settings_, "[1KM_PRODUCTION_SETTING]\nKK=NN\n"));
  }

  // quelmodis with stderr also into a file of its own (through sh, for the redirection only).
  SplitRun Run(const std::vector<std::string>& args, bool crashHkm) {
    const std::string errors = dir_.file("stderr.txt");
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "\"$0\" \"$@\" 2>\"$QUEL_TEST_STDERR\"; s=$?; "
                                     "cat \"$QUEL_TEST_STDERR\"; exit $s",
                                     kBin + "/quelmodis"};
    argv.insert(argv.end(), args.begin(), args.end());
    const char* path = std::getenv("PATH");
    const quel_test::ProgramRun run = quel_test::RunProgram(
        argv, {{"PATH", dir_.file("bin") + ":" + (path ? path : "/usr/bin:/bin")},
               {"QUEL_SWATH2GRID", dir_.file("bin/swath2grid")},
               {"CRASH_HKM", crashHkm ? "1" : "0"},
               {"QUEL_TEST_STDERR", errors},
               {"QUEL_TEMP_DIR", dir_.path()}});
    return {run.status, run.output, quel_test::ReadFileBytes(errors)};
  }

  quel_test::TempDir dir_;
  std::string input_;
  std::string settings_;
};

TEST_P(GriddingFailureTest, FailsSaysWhyOnStderrAndFilesNoBandTableAlone) {
  const FailureCase& c = GetParam();
  if (!c.crashHkm) {
    ASSERT_TRUE(quel_test::WriteFileBytes(input_ + "/A2026350_0300.MOD021KM.hdf", ""));
  }
  const std::string out = dir_.file("out");
  const bool batch = std::string(c.command) == "batch";
  std::vector<std::string> args = {c.command, input_, out, "--settings", settings_};
  if (batch) args.insert(args.end(), {"--steps", "grid"});
  const SplitRun run = Run(args, c.crashHkm);

  EXPECT_EQ(run.status, 1) << run.output;
  const std::string said = std::string(c.failed) + " not gridded: " + c.reason;
  EXPECT_NE(run.errors.find(said), std::string::npos) << said << "\nstderr:\n" << run.errors;

  const std::string failed = std::string("A2026350_0300.PRJ") + c.failed;
  if (batch) {
    // The gridding failed, so nothing is filed; the work folder keeps what was gridded.
    EXPECT_FALSE(fs::exists(out + "/PRJ")) << run.output;
    EXPECT_TRUE(quel::FindFiles(out, "*" + failed + ".txt").empty());
  } else {
    EXPECT_FALSE(fs::exists(out + "/" + failed + ".txt"));
    EXPECT_FALSE(fs::exists(out + "/" + failed + ".tif"));
    for (const char* res : {"1KM", "HKM", "QKM"}) {
      if (std::string(res) == c.failed) continue;
      const std::string name = out + "/A2026350_0300.PRJ" + res;
      EXPECT_TRUE(fs::exists(name + ".tif") && fs::exists(name + ".txt")) << name;
    }
    EXPECT_TRUE(quel::FindFiles(out, ".swath2grid-*").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GriddingFailureTest,
    ::testing::Values(
        FailureCase{"GridToolCrash", "grid", true, "HKM",
                    "swath2grid was killed by signal 11 (Segmentation fault)"},
        FailureCase{"BatchToolCrash", "batch", true, "HKM",
                    "swath2grid was killed by signal 11 (Segmentation fault)"},
        FailureCase{"GridEmpty1km", "grid", false, "1KM",
                    "A2026350_0300.MOD021KM.hdf is not a whole HDF4 file: 0 bytes"},
        FailureCase{"BatchEmpty1km", "batch", false, "1KM",
                    "A2026350_0300.MOD021KM.hdf is not a whole HDF4 file: 0 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A product step that fails (no gridded image to read) is said on stderr as well as in the table.
TEST_F(GriddingFailureTest, FailedBatchStepIsSaidOnStderr) {
  const SplitRun run = Run({"batch", dir_.file("bin"), dir_.file("out"), "--settings", settings_,
                            "--steps", "ndvi"},
                           false);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.errors.find("quelmodis: batch: ndvi: step code -1"), std::string::npos) << run.errors;
}

}  // namespace
