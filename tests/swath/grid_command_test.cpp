// quelmodis grid, run as a user runs it, over a fake swath2grid that records its argv and, when
// asked to, writes a small GeoTIFF at the -of path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/hdf4_frame.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"


namespace {

namespace fs = std::filesystem;

const std::string kQuelmodis = std::string(QUEL_BINARY_DIR) + "/bin/quelmodis";

// Runs quelmodis with the given arguments, stdout and stderr into `log`; the exit status.
int RunQuelmodis(const std::vector<std::string>& args, const std::string& log) {
  std::vector<std::string> argv = {kQuelmodis};
  argv.insert(argv.end(), args.begin(), args.end());
  const quel_test::ProgramRun run = quel_test::RunProgram(argv);
  quel_test::WriteFileBytes(log, run.output);
  return run.status;
}

// One command line and what must come of it. Two placeholders are filled in by the test, because
// the folder is new each time: an option equal to "SETTINGS" becomes the path of the settings
// file, and "OUT" inside expected output becomes the output folder.
struct GridCase {
  const char* name;
  std::vector<std::string> options;  // after INPUT_DIR OUTPUT_DIR
  bool toolWrites;
  int exitStatus;
  std::vector<std::string> expectedArgs;  // present in the recorded argv, in any order
  std::vector<std::string> expectedOutput;
  int runs;
};

// GoogleTest finds this overload by argument lookup and shows the case name in failure messages.
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class GridCommandTest : public ::testing::TestWithParam<GridCase> {
 protected:
  void SetUp() override {
    if (!fs::exists(kQuelmodis)) GTEST_SKIP() << "quelmodis is not built";
    const std::string bin = dir_.file("bin");
    fs::create_directories(bin);
    const std::string tif = dir_.file("made.tif");
    // Four one-value planes on a 3 x 2 grid without georeference give the "3 x 2, 4 bands" that
    // RecordForm expects in the report.
    ASSERT_TRUE(quel_test::WriteRasterFile(tif, quel_test::Grid{0, 0, 0, 0, 3, 2}, QVRS_UInt16,
                                           quel_test::Planes(4, {0})));
    const std::string tool = bin + "/swath2grid";
    // The script appends each argument as a line to argv.txt and a closing "--" line per run. On
    // -of=X/G.PRJHKM, with FAKE_WRITES equal to 1, it strips the prefix and copies made.tif to
    // X/G.PRJHKM.tif. It exits with 0 even when it writes nothing, which NothingWritten depends
    // on.
    ASSERT_TRUE(quel_test::WriteFileBytes(
        tool, "#!/bin/sh\nfor a in \"$@\"; do\n  printf '%s\\n' \"$a\" >> '" + dir_.file("argv.txt") +
                  "'\n  case \"$a\" in -of=*) [ \"$FAKE_WRITES\" = 1 ] && cp '" + tif +
                  "' \"${a#-of=}.tif\";; esac\ndone\necho -- >> '" + dir_.file("argv.txt") +
                  "'\nexit 0\n"));
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    env_.Set("QUEL_SWATH2GRID", tool);  // the fake, not the tool built beside the tests
    input_ = dir_.file("in");
    fs::create_directories(input_);
    // The four inputs share the stem G, the granule name in the expected messages.
    for (const char* suffix : {".MOD021KM.hdf", ".MOD02HKM.hdf", ".MOD02QKM.hdf", ".MOD03.hdf"}) {
      ASSERT_TRUE(quel_test::WriteFileBytes(input_ + "/G" + suffix, quel_test::Hdf4FrameBytes()));
    }
  }

  // Members are destroyed in reverse order, so the environment stops naming the fake tool before
  // its folder is removed.
  quel_test::TempDir dir_;
  quel_test::EnvGuard env_;
  std::string input_;
};

TEST_P(GridCommandTest, GridsAndReportsEachRun) {
  const GridCase& c = GetParam();
  // Set in the test process because RunQuelmodis passes no environment of its own; the child
  // inherits this one.
  env_.Set("FAKE_WRITES", c.toolWrites ? "1" : "0");
  const std::string out = dir_.file("out");
  const std::string settings = dir_.file("batch.ini");
  // Switching HKM off leaves 1KM and QKM, hence the two runs SettingsForm expects.
  ASSERT_TRUE(quel_test::WriteFileBytes(settings, "[HKM_PRODUCTION_SETTING]\nOUT=0\n"));
  std::vector<std::string> args = {"grid", input_, out};
  for (std::string option : c.options) {
    if (option == "SETTINGS") option = settings;
    args.push_back(option);
  }
  const std::string log = dir_.file("log.txt");
  EXPECT_EQ(RunQuelmodis(args, log), c.exitStatus);

  const std::string printed = quel_test::ReadFileBytes(log);
  for (std::string expected : c.expectedOutput) {
    // The search resumes behind the inserted path, so an "OUT" within the path itself is not
    // replaced again.
    for (std::size_t at = expected.find("OUT"); at != std::string::npos;
         at = expected.find("OUT", at + out.size())) {
      expected.replace(at, 3, out);
    }
    EXPECT_NE(printed.find(expected), std::string::npos) << expected << "\nin:\n" << printed;
  }
  // If the tool never ran, argv.txt does not exist and this reads as empty, giving the 0 runs that
  // rejected command lines expect.
  const std::string recorded = quel_test::ReadFileBytes(dir_.file("argv.txt"));
  int runs = 0;
  for (std::size_t at = recorded.find("--\n"); at != std::string::npos;
       at = recorded.find("--\n", at + 1)) {
    ++runs;
  }
  EXPECT_EQ(runs, c.runs) << recorded;
  for (const std::string& arg : c.expectedArgs) {
    // The newlines on both sides demand a whole argument, so "-phyc=1" would not match "-phyc=10".
    // The first line of the file has no newline before it, so an expected argument must not be the
    // first one recorded.
    EXPECT_NE(recorded.find("\n" + arg + "\n"), std::string::npos) << arg << "\nin:\n" << recorded;
  }
}

// A window lists minx, miny, maxx, maxy: RecordForm's 100,30,110.5,40 must reach the tool as
// upper-left 100,40 and lower-right 110.5,30. UnknownBand, EmptyWindow and BothSources expect 0
// runs, so they must be refused before the tool starts, BothSources with status 2 rather than 1.
// NothingWritten still expects 3 runs, meaning that one resolution without a raster must not stop
// the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, GridCommandTest,
    ::testing::Values(
        GridCase{"RecordForm",
                 {"--window", "100,30,110.5,40", "--resolution", "500m", "--bands", "1,4,31",
                  "--phyc"},
                 true,
                 0,
                 {"-sds=EV_250_Aggr500_RefSB,1;EV_500_RefSB,0,1", "-oul=100.000000,40.000000",
                  "-olr=110.500000,30.000000", "-phyc=1"},
                 {"HKM: swath2grid exit status 0; OUT/G.PRJHKM.tif 3 x 2, 4 bands; band table "
                  "OUT/G.PRJHKM.txt",
                  "granule G: 1 run, 1 raster written"},
                 1},
        GridCase{"SettingsForm",
                 {"--settings", "SETTINGS"},
                 true,
                 0,
                 {"-sds=EV_250_RefSB,1,1", "-kk=BI"},
                 {"1KM: swath2grid exit status 0; OUT/G.PRJ1KM.tif", "QKM: swath2grid",
                  "2 runs, 2 rasters written"},
                 2},
        GridCase{"NothingWritten",
                 {"--window", "100,30,110,40"},
                 false,
                 1,
                 {},
                 {"1KM: not gridded: swath2grid exited with status 0 but wrote no raster named "
                  "OUT/G.PRJ1KM*",
                  "gridding failed: 1KM not gridded: swath2grid exited with status 0 but wrote "
                  "no raster"},
                 3},
        GridCase{"UnknownBand", {"--window", "100,30,110,40", "--bands", "1,13"}, true, 1, {},
                 {"unknown band '13'"}, 0},
        GridCase{"EmptyWindow", {"--window", "110,30,100,40"}, true, 1, {}, {"minx < maxx"}, 0},
        GridCase{"DefaultSettings", {}, true, 0,
                 {"-sds=EV_250_RefSB,1,1", "-sds=EV_250_Aggr500_RefSB,1,1;EV_500_RefSB,1,1,1,1,1",
                  "-kk=BI", "-oproj=3", "-osp=8"},
                 {"granule G: 3 runs, 3 rasters written"}, 3},
        GridCase{"BothSources", {"--settings", "SETTINGS", "--window", "1,2,3,4"}, true, 2, {},
                 {"excludes"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
