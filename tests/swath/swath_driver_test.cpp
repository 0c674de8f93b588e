// The gridding driver against a fake swath2grid placed first on PATH, which records its argv and
// writes a small raster at the -of path (or, when told to, fails in one of the ways a real tool
// can).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quelProgress.h"
#include "quelSystem.h"
#include "support/env_guard.h"
#include "support/hdf4_frame.h"
#include "support/raster_files.h"
#include "support/temp_dir.h"
#include "swath/swath_gridding.h"

namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Runs the gridding driver inside the test process while a shell script stands in for swath2grid,
// so that what is checked is the arguments, environment, reports and files around the tool and not
// the gridding. SetUp writes the script and points QUEL_SWATH2GRID at it, Granule lays out the
// input files, and a test then calls ExecMRTSwath or GridSwathGranule. The script appends its
// arguments to one record file, which Runs parses back into one list per launch. That record grows
// over the calls of a test, so a test that calls the driver twice sees the launches of both.
const std::string kDefaultOprm =
    "0.0,0.0,25.000000,47.000000,105.000000,0.000000,0.000000,0.000000,"
    "0.0,0.0,0.0,0.0,0.0,0.0,0.0";

// Shared ground of the tests here. SetUp runs anew for each test, so each starts with its own
// folder and without a record file.
class SwathDriverTest : public ::testing::Test {
 protected:
  // The paths of the record and of the ready-made raster are spliced into the script between
  // single quotes, so the temporary folder's path must not contain a single quote.
  void SetUp() override {
    bin_ = dir_.file("bin");
    record_ = dir_.file("argv.txt");
    fs::create_directories(bin_);
    const std::string tool = bin_ + "/swath2grid";
    const std::string tif = dir_.file("made.tif");
    // Made once here and only copied by the script, which spares the shell from writing a raster.
    // Its two planes are the 2 bands that the settings-file test expects in the report.
    ASSERT_TRUE(quel_test::WriteRasterFile(tif, quel_test::Grid{0, 0, 0, 0, 3, 2}, QVRS_UInt16,
                                           quel_test::Planes(2, {0})));
    // One line per argument, "--" after each run, appended in one write (the resolutions of a
    // granule run at once); SWATH2GRID_THREADS goes to <-of>.threads, OPENBLAS_NUM_THREADS to
    // <-of>.blas. FAKE_FAIL=<suffix>:<how>
    // makes the run whose -of path ends in the suffix crash (segv, leaving its scratch raster),
    // exit 3, exit 0 without writing (none) or hang with its scratch raster open (hang).
    ASSERT_TRUE(quel_test::WriteFileBytes(tool, R"SH(#!/bin/sh
rec="MRTDATADIR=${MRTDATADIR-unset}
"
for a in "$@"; do rec="$rec$a
"; done
printf '%s--\n' "$rec" >> ')SH" + record_ + R"SH('
for a in "$@"; do case "$a" in -of=*) out="${a#-of=}";; esac; done
echo "${SWATH2GRID_THREADS-unset}" > "$out.threads"
echo "${OPENBLAS_NUM_THREADS-unset}" > "$out.blas"
how=''
[ -n "$FAKE_FAIL" ] && case "$out" in *"${FAKE_FAIL%%:*}") how="${FAKE_FAIL#*:}";; esac
case "$how" in
  segv) : > "$(dirname "$out")/.swath2grid-$$-x.tif"; kill -SEGV $$;;
  exit3) echo 'swath2grid: cannot open the input' >&2; exit 3;;
  none) exit 0;;
  hang) : > "$(dirname "$out")/.swath2grid-$$-x.tif"; exec sleep 60;;
esac
cp ')SH" + tif + R"SH(' "$out.tif"
)SH"));
    // The driver starts the script as a program, which fails without the execute bit.
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    // The fake, not the swath2grid built beside the test program.
    env_.Set("QUEL_SWATH2GRID", tool);
  }

  // Each run's argv without argv[0], by -of path (the runs of one call start together, so they
  // finish in any order); the first line of each is the MRTDATADIR it saw.
  std::vector<Argv> Runs() const {
    // A "--" line closes a run, so lines after the last "--" would be dropped. With nothing
    // recorded the list is empty, which the cases with toolRuns 0 count on.
    std::vector<Argv> runs;
    std::istringstream in(quel_test::ReadFileBytes(record_));
    Argv current;
    for (std::string line; std::getline(in, line);) {
      if (line == "--") {
        runs.push_back(current);
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    // Within one granule this gives 1KM, HKM, QKM, because '1' sorts before 'H' and 'H' before
    // 'Q', so with all three run the index equals the resolution number. Being stable, it leaves
    // repeated runs to the same path in the order they were recorded.
    std::stable_sort(runs.begin(), runs.end(), [](const Argv& a, const Argv& b) {
      return OutputOf(a) < OutputOf(b);
    });
    return runs;
  }

  // Gives the whole argument, prefix included, which is enough as a sort key. "-off=" is not
  // mistaken for it, since its fourth character is 'f' and not '='. A run without the argument
  // gives an empty string and sorts first.
  static std::string OutputOf(const Argv& run) {
    for (const std::string& a : run)
      if (a.rfind("-of=", 0) == 0) return a;
    return std::string();
  }

  // Empty files named base + each suffix.
  std::string Granule(const std::string& folder, const std::string& base,
                      const std::vector<std::string>& suffixes = {".MOD021KM.hdf", ".MOD02HKM.hdf",
                                                                  ".MOD02QKM.hdf", ".MOD03.hdf"}) {
    const std::string path = dir_.file(folder);
    fs::create_directories(path);
    for (const std::string& suffix : suffixes) {
      // The content is a small HDF4 frame, because the driver checks the structure of its inputs
      // before it starts the tool. EXPECT is used since an ASSERT cannot return from a function
      // that yields a value.
      EXPECT_TRUE(quel_test::WriteFileBytes(path + "/" + base + suffix, quel_test::Hdf4FrameBytes()));
    }
    return path;
  }

  // A record with the corners, projection and resolution set and everything else zero, so no band
  // is selected until a test sets one. The corners appear as -oul=100.000000,40.000000 (MinX,
  // MaxY) and -olr=110.500000,30.250000 (MaxX, MinY).
  static MRTSwathParam Param(int resolution) {
    MRTSwathParam p;
    std::memset(&p, 0, sizeof p);
    p.MinX = 100;
    p.MaxX = 110.5;
    p.MinY = 30.25;
    p.MaxY = 40;
    // These six become the third to eighth of the 15 numbers in kDefaultOprm, the ones written
    // with six decimals.
    for (int i = 0; i < 6; ++i) p.ProjParams[i] = quel::kDefaultProjParams[i];
    p.Resolution = resolution;
    return p;
  }

  quel_test::TempDir dir_;
  quel_test::EnvGuard env_;
  std::string bin_;
  std::string record_;
};

// Works on its own copy, so the caller's run keeps its first line. That line holds MRTDATADIR,
// which depends on the surroundings of the test and would spoil a comparison of whole argument
// lists.
Argv WithoutEnvLine(Argv run) {
  if (!run.empty()) run.erase(run.begin());
  return run;
}

// States of the input folder. Null and Empty describe the argument itself, so no folder is made
// for them.
enum class In { Granule, Incomplete, NoHdf, Absent, Null, Empty };
enum class Out { Fresh, Null, Empty, IsAFile };

// One call that must be turned down. Each row is meant to have a single cause, so the other fields
// need values that would pass on their own.
struct RefusedCase {
  const char* name;
  In input;
  Out output;
  const char* settings;  // "ini" for a real file
  int resolution;        // -99: no parameter record
};

// Takes WithParamInterface and not TestWithParam, because the fixture already derives from
// testing::Test and a second copy of that base would be ambiguous.
class SwathRefusedTest : public SwathDriverTest,
                         public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SwathRefusedTest, ReturnsZeroAndStartsNoTool) {
  const RefusedCase& c = GetParam();
  std::string input;
  switch (c.input) {
    case In::Granule: input = Granule("in", "X"); break;
    case In::Incomplete: input = Granule("in", "X", {".MOD021KM.hdf", ".MOD03.hdf"}); break;
    case In::NoHdf: input = Granule("in", "X", {".MOD021KM.txt"}); break;
    case In::Absent: input = dir_.file("absent"); break;
    // Null and Empty leave the string blank; the argument for them is chosen below.
    default: break;
  }
  std::string output = dir_.file("out");
  // A plain file in the place of the output folder makes creating that folder fail.
  if (c.output == Out::IsAFile) {
    ASSERT_TRUE(quel_test::WriteFileBytes(output, "x"));
  }
  std::string ini = dir_.file("batch.ini");
  ASSERT_TRUE(quel_test::WriteFileBytes(ini, "[1KM_PRODUCTION_SETTING]\nKK=NN\n"));

  const char* in_arg = c.input == In::Null ? nullptr : c.input == In::Empty ? "" : input.c_str();
  const char* out_arg =
      c.output == Out::Null ? nullptr : c.output == Out::Empty ? "" : output.c_str();
  // Only the word "ini" is exchanged for the real path; nullptr and "" reach the driver unchanged,
  // as they are cases of their own.
  const char* settings = c.settings && std::strcmp(c.settings, "ini") == 0 ? ini.c_str()
                                                                            : c.settings;
  MRTSwathParam param = Param(c.resolution);
  EXPECT_EQ(ExecMRTSwath(in_arg, out_arg, settings, c.resolution == -99 ? nullptr : &param), 0);
  // The script creates the record on its first launch, so its absence proves that no tool was
  // started.
  EXPECT_FALSE(fs::exists(record_));
  // A refusal must also come before the output folder is created. The other output cases have no
  // fresh folder to look for.
  if (c.output == Out::Fresh) {
    EXPECT_FALSE(fs::exists(output));
  }
}

// A record is checked even when a settings file is given: ResolutionBelowRange passes a usable
// file with resolution -1 and is still refused. The upper case, 4, is one past 3, the value that
// asks for all three resolutions.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwathRefusedTest,
    ::testing::Values(RefusedCase{"NullInput", In::Null, Out::Fresh, "ini", -99},
                      RefusedCase{"EmptyInput", In::Empty, Out::Fresh, "ini", -99},
                      RefusedCase{"NullOutput", In::Granule, Out::Null, "ini", -99},
                      RefusedCase{"EmptyOutput", In::Granule, Out::Empty, "ini", 3},
                      RefusedCase{"NeitherSettingsNorRecord", In::Granule, Out::Fresh, nullptr, -99},
                      RefusedCase{"EmptySettingsNoRecord", In::Granule, Out::Fresh, "", -99},
                      RefusedCase{"ResolutionAboveRange", In::Granule, Out::Fresh, nullptr, 4},
                      RefusedCase{"ResolutionBelowRange", In::Granule, Out::Fresh, "ini", -1},
                      RefusedCase{"GranuleMissingFiles", In::Incomplete, Out::Fresh, "ini", -99},
                      RefusedCase{"NoHdfFile", In::NoHdf, Out::Fresh, nullptr, 3},
                      RefusedCase{"InputFolderAbsent", In::Absent, Out::Fresh, "ini", -99},
                      RefusedCase{"OutputFolderUncreatable", In::Granule, Out::IsAFile, "ini", -99}),
    [](const auto& info) { return std::string(info.param.name); });

// The three sections differ on purpose. The empty OFF= still gives GEOTIFF_FMT, OUT=false drops
// the HKM run, and QKM without KK falls back to BI. The base name "x" stays as it is in the input
// paths but becomes "X" in the output names.
TEST_F(SwathDriverTest, SettingsFileRunsEachResolutionItDoesNotSwitchOff) {
  // A blank and a quote in the folder stay inside one argument; the folder keeps its case.
  const std::string in = Granule("in \"q\" dir", "x");
  const std::string out = dir_.file("out/sub");
  const std::string ini = dir_.file("batch.ini");
  ASSERT_TRUE(quel_test::WriteFileBytes(
      ini, "[1KM_PRODUCTION_SETTING]\nKK=NN\nOFF=\nPHYC=1\n[HKM_PRODUCTION_SETTING]\nOUT=false\n"
           "[QKM_PRODUCTION_SETTING]\nSDS=EV_250_RefSB,0,1\nSZC=1\nKSAT=1\nCOMPRESS=zstd\n"));

  quel::SwathGridReport report;
  EXPECT_EQ(quel::GridSwathGranule(in.c_str(), out.c_str(), ini.c_str(), nullptr, &report), 1);

  const std::vector<Argv> runs = Runs();
  // With HKM switched off, index 1 is the QKM run in both this list and the report, although its
  // resolution number is 2.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(WithoutEnvLine(runs[0]),
            (Argv{"-if=" + in + "/x.MOD021KM.hdf", "-gf=" + in + "/x.MOD03.hdf",
                  "-sds=" + quel::DefaultSdsList(0), "-of=" + out + "/X.PRJ1KM",
                  "-off=GEOTIFF_FMT", "-kk=NN", "-oproj=3", "-oprm=" + kDefaultOprm, "-osp=8",
                  "-phyc=1"}));
  // The codec is passed in capitals although the settings say zstd.
  EXPECT_EQ(WithoutEnvLine(runs[1]),
            (Argv{"-if=" + in + "/x.MOD02QKM.hdf", "-gf=" + in + "/x.MOD03.hdf",
                  "-sds=EV_250_RefSB,0,1", "-of=" + out + "/X.PRJQKM", "-off=GEOTIFF_FMT",
                  "-kk=BI", "-oproj=3", "-oprm=" + kDefaultOprm, "-osp=8", "-szc=1",
                  "-ksat=1", "-compress=ZSTD"}));

  EXPECT_TRUE(fs::exists(out + "/X.PRJ1KM.txt"));
  EXPECT_FALSE(fs::exists(out + "/X.PRJHKM.txt"));
  // The list 0,1 leaves out band 1, so layer 1 of the image holds band 2 and the table must say
  // so.
  EXPECT_NE(quel_test::ReadFileBytes(out + "/X.PRJQKM.txt").find("1\t\t2\r\n"), std::string::npos);

  EXPECT_EQ(report.inputs.BaseName, "x");
  EXPECT_EQ(report.inputs.Folder, in);
  ASSERT_EQ(report.runs.size(), 2u);
  EXPECT_EQ(report.runs[0].resolution, 0);
  EXPECT_EQ(report.runs[1].resolution, 2);
  for (const quel::SwathRunReport& run : report.runs) {
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.bandTableWritten);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.gridded()) << run.failure;
    ASSERT_EQ(run.rasters.size(), 1u);
    EXPECT_EQ(run.rasters[0].path, run.outputPath + ".tif");
    EXPECT_EQ(run.rasters[0].bands, 2);
  }
  EXPECT_EQ(report.runs[1].outputPath, out + "/X.PRJQKM");
  EXPECT_EQ(report.runs[1].bandTablePath, out + "/X.PRJQKM.txt");
  // The reported command line puts the path in quotes, which the recorded argument does not have.
  // Only its start is compared.
  EXPECT_EQ(report.runs[1].commandLine.rfind("swath2grid -if=\"" + in + "/x.MOD02QKM.hdf\"", 0),
            0u)
      << report.runs[1].commandLine;
}

// A COMPRESS naming no codec is refused naming the key and its section; the resolutions
// before it are gridded, it and those after it are not.
TEST_F(SwathDriverTest, UnknownCompressionIsRefusedBeforeItsRun) {
  const std::string in = Granule("in", "G");
  const std::string out = dir_.file("out");
  const std::string ini = dir_.file("batch.ini");
  ASSERT_TRUE(quel_test::WriteFileBytes(
      ini, "[1KM_PRODUCTION_SETTING]\nCOMPRESS=Deflate\n[HKM_PRODUCTION_SETTING]\n"
           "COMPRESS=JPEG\n"));
  quel::SwathRunSettings s;
  // Reading the section directly gives the detailed reason, with key, section and rejected value.
  // The full call further down is only checked for naming the gridding settings.
  EXPECT_EQ(quel::ReadSwathSettings(ini, 1, &s), 0);
  const std::string why = quelGetLastErrorMsg();
  EXPECT_NE(why.find("[HKM_PRODUCTION_SETTING] COMPRESS"), std::string::npos) << why;
  EXPECT_NE(why.find("'JPEG' is not NONE, DEFLATE, ZSTD or LZW"), std::string::npos) << why;

  quel::SwathGridReport report;
  // The call returns 0 although the 1KM run was made: its section is sound and is run before the
  // HKM section is found unusable. QKM has no section at all, yet it is not reached.
  EXPECT_EQ(quel::GridSwathGranule(in.c_str(), out.c_str(), ini.c_str(), nullptr, &report), 0);
  const std::vector<Argv> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].back(), "-compress=DEFLATE");
  EXPECT_NE(std::string(quelGetLastErrorMsg()).find("gridding settings"), std::string::npos)
      << quelGetLastErrorMsg();
}

// B2 is written first, so picking A1 shows that the order of names counts and not the order of
// creation. The HKM file has its suffix in another case: it must be matched all the same and
// passed on exactly as it is spelled.
TEST_F(SwathDriverTest, TwoGranulesGridOnlyTheFirstListed) {
  const std::string in = Granule("in", "B2");
  Granule("in", "A1", {".MOD021KM.hdf", ".mod02hkm.HDF", ".MOD02QKM.hdf", ".MOD03.hdf"});
  const std::string out = dir_.file("out");

  // A settings path with no file behind it gives every default.
  EXPECT_EQ(ExecMRTSwath(in.c_str(), out.c_str(), dir_.file("none.ini").c_str(), nullptr), 1);

  const std::vector<Argv> runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  const char* files[3] = {"A1.MOD021KM.hdf", "A1.mod02hkm.HDF", "A1.MOD02QKM.hdf"};
  const char* outputs[3] = {"A1.PRJ1KM", "A1.PRJHKM", "A1.PRJQKM"};
  for (int r = 0; r < 3; ++r) {
    // Element 0 is the MRTDATADIR line, so the four arguments compared here are elements 1 to 4.
    ASSERT_GE(runs[r].size(), 5u);
    EXPECT_EQ(runs[r][1], "-if=" + in + "/" + files[r]);
    EXPECT_EQ(runs[r][2], "-gf=" + in + "/A1.MOD03.hdf");
    EXPECT_EQ(runs[r][3], "-sds=" + quel::DefaultSdsList(r));
    EXPECT_EQ(runs[r][4], "-of=" + out + "/" + outputs[r]);
    EXPECT_TRUE(fs::exists(out + "/" + outputs[r] + ".txt"));
  }
  EXPECT_FALSE(fs::exists(out + "/B2.PRJ1KM.txt"));
}

// The record also selects a 1KM band, which must have no effect because only the HKM file is run.
// Index 3 is band 4, the second band of EV_500_RefSB, so the list is 0,1 and stops at the last
// selected band.
TEST_F(SwathDriverTest, RecordWithResolution1RunsOnlyTheHkmFile) {
  const std::string in = Granule("in", "G");
  const std::string out = dir_.file("out");
  MRTSwathParam param = Param(1);
  param.BandSelHKM[3] = 1;  // band 4
  param.BandSel1KM[0] = 1;
  param.Phyc = 1;

  quel::SwathGridReport report;
  EXPECT_EQ(quel::GridSwathGranule(in.c_str(), out.c_str(), nullptr, &param, &report), 1);

  const std::vector<Argv> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(WithoutEnvLine(runs[0]),
            (Argv{"-if=" + in + "/G.MOD02HKM.hdf", "-gf=" + in + "/G.MOD03.hdf",
                  "-sds=EV_500_RefSB,0,1", "-oul=100.000000,40.000000",
                  "-olr=110.500000,30.250000", "-of=" + out + "/G.PRJHKM", "-off=GEOTIFF_FMT",
                  "-kk=BI", "-oproj=3", "-oprm=" + kDefaultOprm, "-osp=8", "-phyc=1"}));
  ASSERT_EQ(report.runs.size(), 1u);
  EXPECT_EQ(report.runs[0].exitStatus, 0);
  // The header takes 21 bytes: five two-byte characters, a tab, four two-byte characters and CR
  // LF, or 10 + 1 + 8 + 2. What follows is the single line for band 4.
  EXPECT_EQ(quel_test::ReadFileBytes(out + "/G.PRJHKM.txt").substr(21), "1\t\t4\r\n");
}

TEST_F(SwathDriverTest, BandTableFailureDoesNotChangeTheResult) {
  const std::string in = Granule("in", "G");
  const std::string out = dir_.file("out");
  // A folder of the table's name blocks the file. The raster is what decides the result, so the
  // call still returns 1 and only bandTableWritten tells of the failure.
  fs::create_directories(out + "/G.PRJQKM.txt");  // the band table cannot be created
  MRTSwathParam param = Param(2);
  param.BandSelQKM[0] = 1;

  quel::SwathGridReport report;
  ASSERT_EQ(quel::GridSwathGranule(in.c_str(), out.c_str(), nullptr, &param, &report), 1);
  ASSERT_EQ(report.runs.size(), 1u);
  EXPECT_FALSE(report.runs[0].bandTableWritten);
  EXPECT_TRUE(report.runs[0].gridded());
  EXPECT_EQ(Runs().size(), 1u);
}

// What is spoiled before the call. Failures of the tool itself come from fakeFail, and StaleRaster
// is combined with one.
enum class Damage { None, EmptyInput, NotHdf4Input, TruncatedGeo, NoTool, StaleRaster };

// One way for resolutions to fail. toolRuns counts launches and not successes: a crashing tool
// still counts, giving 3, while a bad 1KM input is found before its launch, giving 2, and a bad
// geolocation file, which all three share, gives 0.
struct NotGriddedCase {
  const char* name;
  const char* fakeFail;  // FAKE_FAIL of the fake tool
  Damage damage;
  std::vector<int> failed;  // resolutions not gridded
  const char* reason;       // in each failed run's failure and in the call's reason
  int toolRuns;
};

// GoogleTest finds this by its name and prints the case name in place of the bytes of the struct.
void PrintTo(const NotGriddedCase& c, std::ostream* os) { *os << c.name; }

class SwathNotGriddedTest : public SwathDriverTest,
                            public ::testing::WithParamInterface<NotGriddedCase> {};

// The failing resolutions must not drag down the others: those still have to be gridded and keep
// their band tables, while the call as a whole returns 0.
TEST_P(SwathNotGriddedTest, FailsTheCallNamingTheResolutionAndKeepsNoBandTableForIt) {
  const NotGriddedCase& c = GetParam();
  const std::string in = Granule("in", "G");
  const std::string out = dir_.file("out");
  // The script splits the value at the colon, so "PRJHKM:segv" crashes only the run whose output
  // path ends in PRJHKM. An empty value makes no run fail.
  env_.Set("FAKE_FAIL", c.fakeFail);
  switch (c.damage) {
    case Damage::EmptyInput: ASSERT_TRUE(quel_test::WriteFileBytes(in + "/G.MOD021KM.hdf", "")); break;
    case Damage::NotHdf4Input:
      ASSERT_TRUE(quel_test::WriteFileBytes(in + "/G.MOD021KM.hdf", "<html>not found</html>"));
      break;
    case Damage::TruncatedGeo:
      // Twelve bytes keep the magic number, so the reason must be the truncation and not a missing
      // magic number.
      ASSERT_TRUE(quel_test::WriteFileBytes(in + "/G.MOD03.hdf", quel_test::Hdf4FrameBytes().substr(0, 12)));
      break;
    case Damage::NoTool:  // a bare name is looked up on PATH, where there is none
      // SetUp has pointed this variable at the script, so it has to be replaced as well; changing
      // PATH alone would still start the script.
      env_.Set("QUEL_SWATH2GRID", "swath2grid");
      env_.Set("PATH", dir_.file("empty"));
      break;
    case Damage::StaleRaster: {  // an earlier run's raster is not this run's result
      fs::create_directories(out);
      fs::copy_file(dir_.file("made.tif"), out + "/G.PRJQKM.tif");
      // The copy would otherwise carry the present time and could pass for a raster of this run.
      fs::last_write_time(out + "/G.PRJQKM.tif",
                          fs::file_time_type::clock::now() - std::chrono::hours(1));
      break;
    }
    case Damage::None: break;
  }
  MRTSwathParam param = Param(3);
  for (int s = 0; s < QUEL_BAND_SLOTS; ++s) {
    param.BandSel1KM[s] = param.BandSelHKM[s] = param.BandSelQKM[s] = 1;
  }

  quel::SwathGridReport report;
  EXPECT_EQ(quel::GridSwathGranule(in.c_str(), out.c_str(), nullptr, &param, &report), 0);
  const std::string why = quelGetLastErrorMsg();
  EXPECT_EQ(static_cast<int>(Runs().size()), c.toolRuns);
  // A resolution whose tool was never started still has its entry in the report, so the count is 3
  // whatever toolRuns says.
  ASSERT_EQ(report.runs.size(), 3u);
  for (const quel::SwathRunReport& run : report.runs) {
    const std::string res = quel::SwathResolutionName(run.resolution);
    const bool failed =
        std::find(c.failed.begin(), c.failed.end(), run.resolution) != c.failed.end();
    EXPECT_EQ(run.gridded(), !failed) << res << ": " << run.failure;
    EXPECT_EQ(fs::exists(run.bandTablePath), !failed) << res;
    if (!failed) continue;
    EXPECT_NE(run.failure.find(c.reason), std::string::npos) << res << ": " << run.failure;
    EXPECT_NE(why.find(res + " not gridded: " + c.reason), std::string::npos) << why;
    // This holds for StaleRaster too: the old file is still at the output path but must not be
    // listed as a result.
    EXPECT_TRUE(run.rasters.empty());
  }
  // A killed tool's scratch raster does not stay behind.
  EXPECT_TRUE(quel::FindFiles(out, ".swath2grid-*").empty());
  // Index 1 is HKM, the run the crash case names. The exit status follows the shell's convention
  // of 128 plus the signal number, here 139.
  if (std::string(c.fakeFail).find("segv") != std::string::npos) {
    EXPECT_EQ(report.runs[1].signal, 11);
    EXPECT_EQ(report.runs[1].exitStatus, 128 + 11);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwathNotGriddedTest,
    ::testing::Values(
        NotGriddedCase{"ToolCrashes", "PRJHKM:segv", Damage::None, {1},
                       "swath2grid was killed by signal 11 (Segmentation fault)", 3},
        NotGriddedCase{"ToolExitsNonZero", "PRJHKM:exit3", Damage::None, {1},
                       "swath2grid exited with status 3 (it said: swath2grid: cannot open the "
                       "input)", 3},
        NotGriddedCase{"ToolWritesNothing", "PRJQKM:none", Damage::None, {2},
                       "swath2grid exited with status 0 but wrote no raster named", 3},
        NotGriddedCase{"OnlyAnEarlierRunsRaster", "PRJQKM:none", Damage::StaleRaster, {2},
                       "swath2grid exited with status 0 but wrote no raster named", 3},
        NotGriddedCase{"ZeroLengthInput", "", Damage::EmptyInput, {0},
                       "G.MOD021KM.hdf is not a whole HDF4 file: 0 bytes", 2},
        NotGriddedCase{"InputIsNoHdf4File", "", Damage::NotHdf4Input, {0},
                       "G.MOD021KM.hdf is not a whole HDF4 file: no HDF4 magic number", 2},
        NotGriddedCase{"TruncatedGeolocation", "", Damage::TruncatedGeo, {0, 1, 2},
                       "G.MOD03.hdf is not a whole HDF4 file: truncated", 0},
        NotGriddedCase{"NoToolOnPath", "", Damage::NoTool, {0, 1, 2},
                       "swath2grid could not be started", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The resolutions of a granule run at once, sharing the cores this process may use (at least
// one thread each); a single resolution leaves the tool its own count, and a user's
// SWATH2GRID_THREADS holds for every run.
// Concurrent runs each get the tool's own thread count (every core it may use), so that the
// slowest run takes over the cores of those that end first; a user's SWATH2GRID_THREADS holds
// for every run.
TEST_F(SwathDriverTest, ConcurrentRunsMayEachUseEveryCore) {
  const std::string in = Granule("in", "G");
  const std::string out = dir_.file("out");
  const char* outputs[3] = {"G.PRJ1KM", "G.PRJHKM", "G.PRJQKM"};
  // Reads what the script saw. It writes "unset" when the variable is absent, which differs from
  // an empty value, and it overwrites the file on each run, so the second round does not read the
  // first one's answers.
  auto threads = [&](const char* output) {
    return quel_test::ReadFileBytes(out + "/" + output + ".threads");
  };
  // A value set in the shell that started the tests would otherwise reach the tool and hide the
  // default.
  env_.Clear("SWATH2GRID_THREADS");
  ASSERT_EQ(ExecMRTSwath(in.c_str(), out.c_str(), dir_.file("none.ini").c_str(), nullptr), 1);
  EXPECT_EQ(Runs().size(), 3u);
  for (const char* o : outputs) EXPECT_EQ(threads(o), "unset\n") << o;

  env_.Set("SWATH2GRID_THREADS", "2");
  ASSERT_EQ(ExecMRTSwath(in.c_str(), out.c_str(), dir_.file("none.ini").c_str(), nullptr), 1);
  for (const char* o : outputs) EXPECT_EQ(threads(o), "2\n") << o;
}

TEST_F(SwathDriverTest, ToolRunsGetOneOpenBlasThreadUnlessTheUserChose) {
  const std::string in = Granule("in", "G");
  const std::string out = dir_.file("out");
  auto blas = [&](const char* output) {
    return quel_test::ReadFileBytes(out + "/" + output + ".blas");
  };
  MRTSwathParam one = Param(2);
  for (int s = 0; s < QUEL_BAND_SLOTS; ++s) one.BandSelQKM[s] = 1;
  // An empty value counts as no choice, so the tool must see 1. The script would print an empty
  // line if the blank were passed through, so the two can be told apart.
  for (const char* user : {"", "4"}) {
    SCOPED_TRACE(user);
    const std::string expected = std::string(*user ? user : "1") + "\n";
    env_.Set("OPENBLAS_NUM_THREADS", user);
    ASSERT_EQ(ExecMRTSwath(in.c_str(), out.c_str(), dir_.file("none.ini").c_str(), nullptr), 1);
    for (const char* o : {"G.PRJ1KM", "G.PRJHKM", "G.PRJQKM"}) EXPECT_EQ(blas(o), expected) << o;
    // The same rule holds when a single resolution is run from a record.
    ASSERT_EQ(ExecMRTSwath(in.c_str(), out.c_str(), nullptr, &one), 1);
    EXPECT_EQ(blas("G.PRJQKM"), expected);
  }
}

TEST_F(SwathDriverTest, BeforeRunCanStopTheRemainingRuns) {
  const std::string in = Granule("in", "G");
  const std::string out = dir_.file("out");
  MRTSwathParam param = Param(3);
  for (int s = 0; s < QUEL_BAND_SLOTS; ++s) param.BandSel1KM[s] = param.BandSelHKM[s] = 1;
  std::vector<int> asked;
  quel::SwathGridReport report;
  // The callback is asked before each run and agrees only to resolution 0. Its refusal of 1 ends
  // the call, so 2 is not asked about and only one run is reported. The result is still 1, unlike
  // a stop that cuts off a running tool.
  EXPECT_EQ(quel::GridSwathGranule(in.c_str(), out.c_str(), nullptr, &param, &report,
                                   [&](int r, const std::string&) {
                                     asked.push_back(r);
                                     return r < 1;
                                   }),
            1);
  EXPECT_EQ(asked, (std::vector<int>{0, 1}));
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(report.runs.size(), 1u);
  EXPECT_EQ(Runs().size(), 1u);
  EXPECT_FALSE(fs::exists(out + "/G.PRJHKM.txt"));
}

// A stop asked for while the tools run ends a run that would go on for a minute at once; the
// runs that were done keep their rasters, and the stopped one leaves no scratch raster.
TEST_F(SwathDriverTest, StopRequestEndsARunningTool) {
  const std::string in = Granule("in", "G");
  const std::string out = dir_.file("out");
  // The suffix matches only the QKM output, so the other two runs finish normally while this one
  // would sleep for 60 seconds.
  env_.Set("FAKE_FAIL", "QKM:hang");
  MRTSwathParam param = Param(3);
  for (int s = 0; s < QUEL_BAND_SLOTS; ++s) param.BandSel1KM[s] = param.BandSelHKM[s] = 1;
  // The request outlasts a single call, so one left over from before would end this call too
  // early.
  QuelClearStopRequest();
  std::thread stopper([] {
    // Half a second lets all three tools start and the two quick ones finish before the request
    // comes, which the checks on runs 0 and 1 depend on.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QuelRequestStop();
  });
  const auto start = std::chrono::steady_clock::now();
  quel::SwathGridReport report;
  const int result = quel::GridSwathGranule(in.c_str(), out.c_str(), nullptr, &param, &report, {});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A thread still joinable when destroyed ends the whole program, so it is joined before any
  // check. The request is then cleared so that later tests in this process are not stopped by it.
  stopper.join();
  QuelClearStopRequest();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(report.stopped);
  // Far below the 60 seconds of the hanging tool, so passing means the tool was ended and not
  // waited for, with room left for a slow machine.
  EXPECT_LT(seconds, 10.0);
  ASSERT_EQ(report.runs.size(), 3u);
  EXPECT_TRUE(report.runs[0].gridded()) << report.runs[0].failure;
  EXPECT_TRUE(report.runs[1].gridded()) << report.runs[1].failure;
  EXPECT_TRUE(report.runs[2].stopped);
  EXPECT_EQ(report.runs[2].failure, "stopped on request");
  EXPECT_TRUE(fs::exists(out + "/G.PRJ1KM.tif"));
  for (const auto& entry : fs::directory_iterator(out))
    EXPECT_NE(entry.path().filename().string().rfind(".swath2grid-", 0), 0u) << entry.path();
}

TEST_F(SwathDriverTest, ToolDataFolderIsSetOnceFromTheProgramFolder) {
  const std::string in = Granule("in", "G");
  const std::string out = dir_.file("out");
  // No band is selected in this record, and the tool is expected to run all the same.
  MRTSwathParam param = Param(2);

  // A value already present is kept, as the second call shows, so an inherited one would hide the
  // folder derived here.
  env_.Clear("MRTDATADIR");
  env_.Set("QUEL_PROGRAM_DIR", dir_.file("prog"));
  ASSERT_EQ(ExecMRTSwath(in.c_str(), out.c_str(), nullptr, &param), 1);
  // The driver sets the variable in its own process, not just for the tool, which is why it can be
  // read here after the call.
  const char* value = std::getenv("MRTDATADIR");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value), dir_.file("prog") + "/data/");

  // The program folder changes between the calls but the first value must stand, both in this
  // process and in what each of the two tool runs saw.
  env_.Set("QUEL_PROGRAM_DIR", dir_.file("other"));
  ASSERT_EQ(ExecMRTSwath(in.c_str(), out.c_str(), nullptr, &param), 1);
  EXPECT_EQ(std::string(std::getenv("MRTDATADIR")), dir_.file("prog") + "/data/");

  const std::vector<Argv> runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  for (const Argv& run : runs) EXPECT_EQ(run[0], "MRTDATADIR=" + dir_.file("prog") + "/data/");
}

}  // namespace
