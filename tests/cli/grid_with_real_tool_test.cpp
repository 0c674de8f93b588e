// quelmodis grid and batch with the real swath2grid on a sample granule: gridding with no
// settings and no window, finding the tool with none on PATH, and the tool's own words reaching
// the user when it refuses a setting or the window misses the swath.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quelSystem.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kBin = std::string(QUEL_BINARY_DIR) + "/bin";
const std::string kGranule = "A2026350_0300";
const char* const kNoTool = "/usr/bin:/bin";  // a PATH without swath2grid

enum class Tool { BesideQuelmodis, InProgramDir };

struct RealGridCase {
  const char* name;
  const char* command;            // "grid", or "batch" (gridding step only)
  std::vector<std::string> options;
  const char* settings;           // text of the settings file, SETTINGS in options; null: none
  Tool tool;
  int exitStatus;
  const char* said;               // expected in the output; "" for nothing in particular
  std::vector<std::string> gridded;  // resolutions whose raster and band table must exist
};

void PrintTo(const RealGridCase& c, std::ostream* os) { *os << c.name; }

// A swath value (not 65535) lies within a few cells of each edge (the footprint keeps a
// half-pixel margin), and in the middle: the grid is the swath's own extent, neither empty nor
// padded.
void ExpectTightAroundTheSwath(const std::string& path) {
  const quel_test::RasterContent r = quel_test::ReadRaster(path, 1);
  ASSERT_TRUE(r.ok) << path;
  auto anyValid = [&](int c0, int c1, int r0, int r1) {
    for (int row = r0; row <= r1; ++row)
      for (int col = c0; col <= c1; ++col)
        if (r.at(col, row) != 65535) return true;
    return false;
  };
  constexpr int kMargin = 2;
  const int w = r.width - 1, h = r.height - 1;
  ASSERT_GT(w, 4 * kMargin) << path;
  ASSERT_GT(h, 4 * kMargin) << path;
  EXPECT_TRUE(anyValid(0, w, 0, kMargin)) << path << ": fill along the top";
  EXPECT_TRUE(anyValid(0, w, h - kMargin, h)) << path << ": fill along the bottom";
  EXPECT_TRUE(anyValid(0, kMargin, 0, h)) << path << ": fill along the left";
  EXPECT_TRUE(anyValid(w - kMargin, w, 0, h)) << path << ": fill along the right";
  EXPECT_TRUE(anyValid(w / 4, 3 * w / 4, h / 4, 3 * h / 4)) << path << ": middle all fill";
}

class RealGridTest : public ::testing::TestWithParam<RealGridCase> {
 protected:
  void SetUp() override {
    if (!fs::exists(kBin + "/quelmodis") || !fs::exists(kBin + "/swath2grid")) {
      GTEST_SKIP() << "quelmodis or swath2grid is not built";
    }
    input_ = dir_.file(kGranule);
    const quel_test::ProgramRun made =
        quel_test::RunProgram({kBin + "/quelmodis", "sample", input_});
    ASSERT_EQ(made.status, 0) << made.output;
  }

  // A program folder whose bin/ holds a swath2grid that leaves a mark, then runs the real one.
  std::string ProgramDirWithMarkingTool() {
    const std::string bin = dir_.file("program/bin");
    fs::create_directories(bin);
    EXPECT_TRUE(quel_test::WriteFileBytes(bin + "/swath2grid",
                                          "#!/bin/sh\n: > '" + dir_.file("marked") + "'\nexec '" +
                                              kBin + "/swath2grid' \"$@\"\n"));
    EXPECT_EQ(chmod((bin + "/swath2grid").c_str(), 0755), 0);
    return dir_.file("program");
  }

  quel_test::TempDir dir_;
  std::string input_;
};

TEST_P(RealGridTest, GridsWithTheToolItFindsAndSaysWhatTheToolSaid) {
  const RealGridCase& c = GetParam();
  const std::string out = dir_.file("out");
  const bool batch = std::string(c.command) == "batch";
  std::vector<std::string> argv = {kBin + "/quelmodis", c.command, input_, out};
  const std::string settings = dir_.file("batch.ini");
  if (c.settings) {
    ASSERT_TRUE(quel_test::WriteFileBytes(settings, c.settings));
  }
  for (const std::string& option : c.options) argv.push_back(option == "SETTINGS" ? settings : option);
  if (batch) argv.insert(argv.end(), {"--steps", "grid"});

  // No QUEL_SWATH2GRID and no swath2grid on PATH: the tool is the program folder's, else the one
  // built beside quelmodis.
  const std::string program =
      c.tool == Tool::InProgramDir ? ProgramDirWithMarkingTool() : dir_.file("no-program");
  const quel_test::ProgramRun run = quel_test::RunProgram(
      argv, {{"PATH", kNoTool}, {"QUEL_SWATH2GRID", ""}, {"QUEL_PROGRAM_DIR", program},
             {"QUEL_TEMP_DIR", dir_.path()}});

  EXPECT_EQ(run.status, c.exitStatus) << run.output;
  EXPECT_NE(run.output.find(c.said), std::string::npos) << c.said << "\nin:\n" << run.output;
  EXPECT_EQ(fs::exists(dir_.file("marked")), c.tool == Tool::InProgramDir);

  const std::string filed = batch ? out + "/PRJ" : out;
  for (const char* res : {"1KM", "HKM", "QKM"}) {
    const std::string name = filed + "/" + kGranule + ".PRJ" + res;
    bool expected = false;
    for (const std::string& g : c.gridded) expected = expected || g == res;
    EXPECT_EQ(fs::exists(name + ".tif"), expected) << name;
    EXPECT_EQ(fs::exists(name + ".txt"), expected) << name;
    if (expected && fs::exists(name + ".tif")) ExpectTightAroundTheSwath(name + ".tif");
  }
  if (c.gridded.empty() && !batch && fs::exists(out)) {
    EXPECT_TRUE(fs::is_empty(out)) << "a grid that wrote nothing leaves nothing in " << out;
  }
}

const char* const kKernelRefused =
    "1KM not gridded: swath2grid exited with status 2 (it said: swath2grid: -kk: kernel 'NNX' "
    "is not NN, BI or CC)";
const char* const kMissesTheWindow =
    "1KM not gridded: swath2grid exited with status 1 (it said: swath2grid: the swath does not "
    "reach the output window";

INSTANTIATE_TEST_SUITE_P(
    Cases, RealGridTest,
    ::testing::Values(
        RealGridCase{"NoSettingsNoWindow", "grid", {}, nullptr, Tool::BesideQuelmodis, 0,
                     "3 runs, 3 rasters written", {"1KM", "HKM", "QKM"}},
        RealGridCase{"ToolOfTheProgramFolder", "grid", {"--settings", "SETTINGS"},
                     "[HKM_PRODUCTION_SETTING]\nOUT=0\n[QKM_PRODUCTION_SETTING]\nOUT=0\n",
                     Tool::InProgramDir, 0, "1 run, 1 raster written", {"1KM"}},
        RealGridCase{"BatchFindsTheToolBesideQuelmodis", "batch", {"--settings", "SETTINGS"},
                     "", Tool::BesideQuelmodis, 0, "", {"1KM", "HKM", "QKM"}},
        RealGridCase{"KernelRefused", "grid", {"--settings", "SETTINGS"},
                     "[1KM_PRODUCTION_SETTING]\nKK=NNX\n", Tool::BesideQuelmodis, 1,
                     kKernelRefused, {"HKM", "QKM"}},
        RealGridCase{"BatchKernelRefused", "batch", {"--settings", "SETTINGS"},
                     "[1KM_PRODUCTION_SETTING]\nKK=NNX\n", Tool::BesideQuelmodis, 1,
                     kKernelRefused, {}},
        RealGridCase{"BatchEveryResolutionOff", "batch", {"--settings", "SETTINGS"},
                     "[1KM_PRODUCTION_SETTING]\nOUT=0\n[HKM_PRODUCTION_SETTING]\nOUT=0\n"
                     "[QKM_PRODUCTION_SETTING]\nOUT=0\n",
                     Tool::BesideQuelmodis, 1,
                     "grid: no gridded raster: every resolution is switched off (OUT=0)", {}},
        RealGridCase{"WindowOutsideTheSwath", "grid", {"--window", "0,0,1,1"}, nullptr,
                     Tool::BesideQuelmodis, 1, kMissesTheWindow, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
