// Settings files the front end hands to the library are checked: every section, key or value
// the library would not understand gives a warning naming the file, the line and the key, and
// --strict turns warnings into a failure before any raster is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Runs quelmodis as a user would and checks what it says about faulty settings files. A table of
// single typos goes through check-settings, each row with the exact warning it must give. Two
// tests then cover the printed effective values and the demo's own batch file. The last fixture
// hands faulty files to the commands that use them, first with --strict, which must leave no
// output behind, then without it where the command can finish. Every run goes through the helper
// below, and the tests judge it by exit status, printed text and files on disk.
const std::string kQuelmodis = std::string(QUEL_BINARY_DIR) + "/bin/quelmodis";

// Takes its arguments by value, so putting the program's path in front leaves the caller's list
// unchanged.
quel_test::ProgramRun Quelmodis(std::vector<std::string> args) {
  args.insert(args.begin(), kQuelmodis);
  return quel_test::RunProgram(args);
}

struct TypoCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  // Passed on to --kind; the rows use batch, product and composite.
  const char* kind;
  const char* text;
  // Starts with the line number and runs to the end of the message without its newline, which the
  // test adds.
  const char* warning;  // after "F:"
};

// One typo of each kind, in the file kind it belongs to.
const TypoCase kTypos[] = {
    {"MisspeltSection", "batch", "[1KM_PRODUCTION_SETTING]\nPHYC=1\n\n[HKM_PRODUCTON_SETTING]\nPHYC=1\n",
     "4: [HKM_PRODUCTON_SETTING] is not a section a batch file has (did you mean "
     "[HKM_PRODUCTION_SETTING]?); its keys are ignored"},
    {"MisspeltKey", "batch", "[Work Flow Process Resolution]\nNDSI Resolutin=11\n",
     "2: [Work Flow Process Resolution] NDSI Resolutin is not a key of this section (did you "
     "mean NDSI Resolution?); it is ignored"},
    {"UnknownKeyFarFromAny", "product", "[NDVI Red Band]\nColour=red\n",
     "2: [NDVI Red Band] Colour is not a key of this section; it is ignored"},
    {"BandNotANumber", "product", "; bands\n[NDVI Red Band]\nBandNo=abc\n",
     "3: [NDVI Red Band] BandNo=abc is not a whole number; the default 1 is used"},
    {"BandWithTrailingText", "product", "[NDVI Red Band]\nBandNo=3x\n",
     "2: [NDVI Red Band] BandNo=3x is not a whole number; 3 is used"},
    {"ScaleNotANumber", "product", "[EVI Coefficient Setting]\nC1=six\n",
     "2: [EVI Coefficient Setting] C1=six is not a number; the default 6 is used"},
    {"SwitchNotABoolean", "batch", "[QKM_PRODUCTION_SETTING]\nSZC=maybe\n",
     "2: [QKM_PRODUCTION_SETTING] SZC=maybe is not 0 or 1 (nor true/false, yes/no, on/off); the "
     "default 0 is used"},
    {"ResolutionWithALetter", "batch", "[Work Flow Process Resolution]\nNDVI Resolution=1l1\n",
     "2: [Work Flow Process Resolution] NDVI Resolution=1l1 is not 3 digits 0 or 1 (1 km, 500 m, "
     "250 m); it reads as 101"},
    {"ResolutionTooShort", "batch", "[Work Flow Process Resolution]\nRVI Resolution=11\n",
     "2: [Work Flow Process Resolution] RVI Resolution=11 is not 3 digits 0 or 1 (1 km, 500 m, "
     "250 m); it reads as 110"},
    {"ResolutionTooLong", "batch", "[Work Flow Process Resolution]\nLST Resolution=111\n",
     "2: [Work Flow Process Resolution] LST Resolution=111 is not 1 digit 0 or 1 (1 km); it "
     "reads as 1"},
    {"OprmOfFourValues", "batch", "[1KM_PRODUCTION_SETTING]\nOPRM=0,0,25,47\n",
     "2: [1KM_PRODUCTION_SETTING] OPRM=0,0,25,47 has 4 values where the projection takes 15; "
     "swath2grid gets it as written"},
    {"CompressionNotACodec", "batch", "[HKM_PRODUCTION_SETTING]\nCOMPRESS=jpeg\n",
     "2: [HKM_PRODUCTION_SETTING] COMPRESS=jpeg is not NONE, DEFLATE, ZSTD or LZW; the gridding "
     "refuses it"},
    {"KernelNotOfTheTool", "batch", "[QKM_PRODUCTION_SETTING]\nKK=bilinear\n",
     "2: [QKM_PRODUCTION_SETTING] KK=bilinear is not NN, BI or CC; the gridding refuses it"},
    {"ProjectionNotOfTheTool", "batch", "[1KM_PRODUCTION_SETTING]\nOPROJ=2\n",
     "2: [1KM_PRODUCTION_SETTING] OPROJ=2 is not 0, 1, 3, 4, 6 or 16; the gridding refuses it"},
    {"SpheroidOutOfRange", "batch", "[1KM_PRODUCTION_SETTING]\nOSP=13\n",
     "2: [1KM_PRODUCTION_SETTING] OSP=13 is not a whole number from 0 to 12; the gridding "
     "refuses it"},
    {"SdsListWithAnEmptyFlag", "batch", "[HKM_PRODUCTION_SETTING]\nSDS=EV_500_RefSB,1,,1\n",
     "2: [HKM_PRODUCTION_SETTING] SDS=EV_500_RefSB,1,,1 is refused by the gridding: entry 1 "
     "(EV_500_RefSB) has an empty band flag"},
    {"MaskSwitchAsAWord", "batch", "[NDVI Process Setting]\nMaskCloudWater=yes\n",
     "2: [NDVI Process Setting] MaskCloudWater=yes is not 0 or 1; it reads as 0 (only a leading "
     "1 is on)"},
    {"StrayLine", "product", "[NDVI Red Band]\nBandNo 2\n",
     "2: \"BandNo 2\" is neither [section] nor key=value; it is ignored"},
    {"KeyBeforeAnySection", "product", "BandNo=2\n",
     "1: BandNo stands before any section; it is ignored"},
    {"KeyGivenTwice", "product", "[NDVI Red Band]\nBandNo=3\n\n[ndvi red band]\nbandno=4\n",
     "2: [NDVI Red Band] BandNo is given again on line 5; only the last one is used"},
    {"CompositeKey", "composite", "[Winter]\nSRC_WATR=254\n",
     "2: [Winter] SRC_WATR is not a key of this section (did you mean SRC_WATER?); it is ignored"},
};

class SettingsTypo : public ::testing::TestWithParam<TypoCase> {};

// check-settings names file, line and key; it exits 0 unless --strict is given.
TEST_P(SettingsTypo, IsWarnedWithFileLineAndKey) {
  const TypoCase& c = GetParam();
  quel_test::TempDir dir;
  // The warning repeats the path as it was given, so the same string serves for the argument and
  // for the expected text.
  const std::string file = dir.file("s.ini");
  ASSERT_TRUE(quel_test::WriteFileBytes(file, c.text));
  const quel_test::ProgramRun run = Quelmodis({"check-settings", file, "--kind", c.kind});
  EXPECT_EQ(run.status, 0) << run.output;
  // Matching from the program's prefix to the newline means that extra words at the end of a
  // message fail the test too.
  EXPECT_NE(run.output.find("quelmodis: warning: " + file + ":" + c.warning + "\n"),
            std::string::npos)
      << run.output;
  // The newline in front keeps a count such as 11 from matching. Each row must therefore cause
  // exactly one warning: the key under the misspelt section, for instance, may not add a second.
  EXPECT_NE(run.output.find("\n1 warning\n"), std::string::npos) << run.output;
  // The same file again: only the exit status may turn on --strict, from 0 to 1.
  const quel_test::ProgramRun strict =
      Quelmodis({"check-settings", file, "--kind", c.kind, "--strict"});
  EXPECT_EQ(strict.status, 1) << strict.output;
}

// Names each instance after its row, so a failure reads as MisspeltKey and not as an index.
INSTANTIATE_TEST_SUITE_P(Table, SettingsTypo, ::testing::ValuesIn(kTypos),
                         [](const auto& info) { return std::string(info.param.name); });

// What the library will use: the file's values as it reads them (marked *), every other key of
// the kind with its default.
TEST(CheckSettings, PrintsTheEffectiveValues) {
  quel_test::TempDir dir;
  const std::string file = dir.file("batch.ini");
  // Only 1l1 and abc are faults. The section name in lower case, yes for a switch and zstd in
  // lower case are all accepted, which is why the summary expects two warnings.
  ASSERT_TRUE(quel_test::WriteFileBytes(
      file, "[work flow process resolution]\nNDVI Resolution=1l1\n[NDVI Red Band]\n"
            "BandNo=abc\nScale=0.5\n[1KM_PRODUCTION_SETTING]\nPHYC=yes\nCOMPRESS=zstd\n"));
  const quel_test::ProgramRun run = Quelmodis({"check-settings", file});
  EXPECT_EQ(run.status, 0) << run.output;
  // Each piece spans several lines where it can, so it checks the order of keys and sections as
  // well as the values. A key the file gives keeps its star even when its value was unusable:
  // BandNo=abc shows as "* BandNo=1", the default. Sections the file lacks, such as [LAI Land
  // Cover], are still printed.
  for (const char* line :
       {"[1KM_PRODUCTION_SETTING]\n  SDS=", "\n  OFF=GEOTIFF_FMT\n", "\n* PHYC=1\n  SZC=0\n  OUT=1\n",
        "\n  KSAT=0\n* COMPRESS=ZSTD\n\n[HKM_PRODUCTION_SETTING]\n",
        "[Work Flow Process Resolution]\n  Cloud Water Resolution=\n* NDVI Resolution=101\n",
        "[NDVI Red Band]\n* BandNo=1\n* Scale=0.5\n  Offset=0\n",
        "[LAI Land Cover]\n  LandCover=\n", "\n2 warnings\n"}) {
    // EXPECT lets the loop go on, so one run reports all the pieces that are missing.
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
}

// The batch file the demo writes, a worked example of every section, has nothing to warn of.
TEST(CheckSettings, TheDemoSettingsFileIsClean) {
  quel_test::TempDir dir;
  const quel_test::ProgramRun demo =
      Quelmodis({"demo", dir.file("demo"), "--scans", "2", "--columns", "20"});
  ASSERT_EQ(demo.status, 0) << demo.output;
  const quel_test::ProgramRun run =
      Quelmodis({"check-settings", dir.file("demo/batch.ini"), "--strict"});
  EXPECT_EQ(run.status, 0) << run.output;
  // The colon tells a warning line from the summary "0 warnings", which must be there.
  EXPECT_EQ(run.output.find("warning:"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\n0 warnings\n"), std::string::npos) << run.output;
  // A product command may take the batch file as its parameter file: no warning either.
  const quel_test::ProgramRun product = Quelmodis(
      {"check-settings", dir.file("demo/batch.ini"), "--kind", "product", "--product", "lst2"});
  // Without --strict the exit status would be 0 even with warnings, so the summary line is what
  // proves the point.
  EXPECT_NE(product.output.find("\n0 warnings\n"), std::string::npos) << product.output;
}

// Gives each test a fresh folder with a small raster and one faulty settings file of each kind.
// The members hold paths; SetUp writes the files behind them.
class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quel_test::WriteRasterFile(source, quel_test::Grid::UnitCells(3, 2),
                                           QVRS_UInt16, {{100}, {200}}));
    ASSERT_TRUE(quel_test::WriteFileBytes(badParams, kBadParams));
    ASSERT_TRUE(quel_test::WriteFileBytes(
        badBatch, "[1KM_PRODUCTION_SETTING]\nOPRM=0,0,25,47\n[Work Flow Process Resolution]\n"
                  "NDVI Resolution=1l1\n"));
    ASSERT_TRUE(quel_test::WriteFileBytes(badComposite, "[Synthesis]\nSYN_BLOCK_SIZEX=x\n"));
  }
  // An existing parameter file needs its formula: the library reads an absent one as empty.
  static constexpr const char* kBadParams =
      "[NDVI Red Band]\nBandNo=abc\n\n[NDVI Process Setting]\nStretchMethod=I1\n";
  // Must stay the first of these members: the paths below are initialised from it, and members are
  // initialised in the order they are declared.
  quel_test::TempDir dir;
  const std::string source = dir.file("a.tif");
  const std::string badParams = dir.file("p.ini");
  const std::string badBatch = dir.file("batch.ini");
  const std::string badComposite = dir.file("c.ini");
};

// Without --strict the commands warn on stderr and go on; with it they stop with exit 1 before
// any raster is read or written.
TEST_F(SettingsCommands, WarnAndGoOnOrStopWithStrict) {
  struct Case {
    const char* name;
    // Without --strict; the loop adds it to a copy.
    std::vector<std::string> args;
    // The start of the message after the program's prefix, beginning with the file's path. It may
    // stop early, as in the lst2 case, because only this part is searched for.
    std::string warning;
    // An empty string also makes the loop skip the run without --strict, so such a case checks
    // only the refusal.
    std::string output;  // written by a run that goes on ("" for none)
  };
  const std::string out = dir.file("out.tif");
  // The cases with a missing folder expect no line number after the path, since there is no file
  // to read. The ndvi one still has to finish and write its raster; the lst2 one is only run with
  // --strict.
  const std::vector<Case> cases = {
      {"ndvi", {"ndvi", source, out, "--param-file", badParams},
       badParams + ":2: [NDVI Red Band] BandNo=abc is not a whole number; the default 1 is used",
       out},
      {"ndvi, folder of the parameter file missing",
       {"ndvi", source, out, "--param-file", dir.file("nodir/p.ini")},
       dir.file("nodir/p.ini") + ": cannot be created: its folder " + dir.file("nodir") +
           " does not exist; the fresh values are used and nothing is saved",
       out},
      {"lst2", {"lst2", source, out, "--param-file", dir.file("nodir/p.ini")},
       dir.file("nodir/p.ini") + ": cannot be created", ""},
      {"composite", {"composite", out, source, source, "--settings", badComposite},
       badComposite + ":2: [Synthesis] SYN_BLOCK_SIZEX=x is not a whole number", out},
      {"grid", {"grid", dir.path(), dir.file("grid"), "--settings", badBatch},
       badBatch + ":2: [1KM_PRODUCTION_SETTING] OPRM=0,0,25,47 has 4 values", ""},
      {"batch", {"batch", dir.path(), dir.file("batch"), "--settings", badBatch},
       badBatch + ":4: [Work Flow Process Resolution] NDVI Resolution=1l1 is not 3 digits", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ndvi and composite cases share this path. A raster left by an earlier case would look
    // like output of the strict run and fail the check below.
    std::remove(out.c_str());
    std::vector<std::string> strictArgs = c.args;
    strictArgs.push_back("--strict");
    // The strict run has to come first: the other one creates the very file whose absence is
    // checked here.
    const quel_test::ProgramRun strict = Quelmodis(strictArgs);
    EXPECT_EQ(strict.status, 1) << strict.output;
    EXPECT_NE(strict.output.find("quelmodis: warning: " + c.warning), std::string::npos)
        << strict.output;
    EXPECT_NE(strict.output.find("--strict: nothing was done"), std::string::npos)
        << strict.output;
    // All three possible outputs are checked for every case, whichever command it runs.
    EXPECT_FALSE(quel_test::FileExists(out));
    EXPECT_FALSE(quel_test::FileExists(dir.file("grid")));
    EXPECT_FALSE(quel_test::FileExists(dir.file("batch")));
    if (c.output.empty()) continue;
    const quel_test::ProgramRun lenient = Quelmodis(c.args);
    EXPECT_EQ(lenient.status, 0) << lenient.output;
    // The same warning must appear in both runs; --strict changes what follows from it, not its
    // wording.
    EXPECT_NE(lenient.output.find("quelmodis: warning: " + c.warning), std::string::npos)
        << lenient.output;
    EXPECT_TRUE(quel_test::FileExists(c.output));
  }
  // The parameter file is only read: the library's lenient reading is unchanged.
  EXPECT_EQ(quel_test::ReadFileBytes(badParams), kBadParams);
}

}  // namespace
