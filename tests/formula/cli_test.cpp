// The formula commands of quelmodis, run as a user runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quelSettings.h"
#include "support/raster_files.h"
#include "support/temp_dir.h"

namespace {

using quel_test::Grid;
using quel_test::ReadBand;
using quel_test::WriteRasterFile;

// Result of one command. The status is the program's own exit code, or -1 when it could not be
// started or did not exit by itself, for example after a signal.
struct CliRun {
  int status;
  std::string output;  // stdout and stderr
};

std::string Quelmodis() { return std::string(QUEL_BINARY_DIR) + "/bin/quelmodis"; }

// Runs the program through the shell and waits for it to end. The redirection merges stderr into
// the pipe, so a test can search one string for results and error messages alike. Callers must
// quote file names and formulas themselves, since the arguments reach the shell as they are.
CliRun Quel(const std::string& arguments) {
  const std::string command = "'" + Quelmodis() + "' " + arguments + " 2>&1";
  // Starts at -1 so that a failed popen matches neither the 0 nor the 1 the tests expect.
  CliRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  // The loop above has read to end of file, so the child cannot be stuck on a full pipe while
  // pclose waits for it.
  const int status = pclose(pipe);
  // pclose gives a wait status, not an exit code. Exit codes run from 0 to 255, so -1 stays
  // distinct.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class FormulaCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so a build without the program reports skips
    // instead of failures.
    if (!quel_test::FileExists(Quelmodis())) GTEST_SKIP() << "quelmodis is not built";
    // Bands 1-4 hold 100, 200, 300, 400; b.tif's one band holds 7.
    ASSERT_TRUE(WriteRasterFile(dir.file("a.tif"), Grid::UnitCells(3, 2), QVRS_UInt16,
                                {{100}, {200}, {300}, {400}}));
    ASSERT_TRUE(WriteRasterFile(dir.file("b.tif"), Grid::UnitCells(3, 2), QVRS_UInt16, {{7}}));
  }
  // Single quotes keep a path with spaces together as one shell argument.
  std::string F(const std::string& name) const { return "'" + dir.file(name) + "'"; }
  quel_test::TempDir dir;
};

TEST_F(FormulaCli, ProductsRunWithFreshValuesOrGivenBands) {
  struct Case {
    std::string arguments;
    double expected;
  };
  // The normalized indices are scaled by 100: red 100 and NIR 400 give 100 * 300 / 500 = 60. For
  // lst, 400 and 300 with unit coefficients give 400 + (400 - 300) = 500. For evi, 100 * 100 /
  // (200 + 600 - 750 + 1) is about 196.08, stored as 196.
  const std::vector<Case> cases = {
      {"ndvi " + F("a.tif") + " " + F("o.tif"), 33},  // (200-100)/(300)
      {"ndvi " + F("a.tif") + " " + F("o.tif") + " --red 1 --nir 4", 60},
      {"ndwi " + F("a.tif") + " " + F("o.tif"), 33},  // bands 4 and 2
      {"rvi " + F("a.tif") + " " + F("o.tif") + " --nir 3 --type 6", 3},
      {"lst " + F("a.tif") + " " + F("o.tif") + " --band31 4 --band32 3 --a 1 --b 1 --c 0", 500},
      {"evi " + F("a.tif") + " " + F("o.tif") + " --type byte --blue 1 --g 1", 196},  // 1e4/51
  };
  for (const Case& c : cases) {
    const CliRun run = Quel(c.arguments + " --overwrite");  // each case writes o.tif again
    // Stops at the first failure, because o.tif could still hold the previous case's result.
    ASSERT_EQ(run.status, 0) << c.arguments << "\n" << run.output;
    const std::vector<double> got = ReadBand(dir.file("o.tif"));
    ASSERT_EQ(got.size(), 6u) << c.arguments;
    // Every band is uniform, so one pixel stands for all six.
    EXPECT_NEAR(got[0], c.expected, 1e-4) << c.arguments;
  }
}

// One line on stderr and exit status 1 for each kind of failure.
TEST_F(FormulaCli, FailuresSayWhatIsWrong) {
  // The closing parenthesis has no operand before it. Counted from zero in "(I1+)" it is byte 4,
  // the position the message must name.
  ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("bad.ini"),
                                        "[NDVI Process Setting]\nStretchMethod=(I1+)\n"));
  // Every fragment in "says" must appear somewhere in the merged output; their order is not
  // checked.
  struct Case {
    std::string arguments;
    std::vector<std::string> says;
  };
  // In 'I1+)' the stray parenthesis is byte 3 from zero, so the caret line has the two-space
  // indent plus three more spaces. The vswi row gives no band options and fails on its default
  // band 31.
  const std::vector<Case> cases = {
      {"ndvi " + F("a.tif") + " " + F("o.tif") + " --red 5",
       {"band 5 (\"NDVI Red Band\") is missing", "4 bands"}},
      {"vswi " + F("a.tif") + " " + F("o.tif"), {"band 31 (\"VSWI 31 Band\") is missing", "4 bands"}},
      // The reason is the library's: which key of which file, and where it stops parsing.
      {"ndvi " + F("a.tif") + " " + F("o.tif") + " --param-file " + F("bad.ini"),
       {"ndvi failed (code 2: the formula is empty or does not parse): the formula "
        "\"StretchMethod\" of \"NDVI Process Setting\" in " +
            dir.file("bad.ini"),
        "at byte 4"}},
      {"ndvi " + F("missing.tif") + " " + F("o.tif"), {"cannot open raster", "missing.tif"}},
      {"ndvi " + F("a.tif") + " " + F("o.tif") + " --type 9", {"unknown --type 9"}},
      {"ndvi " + F("a.tif") + " " + F("o.tif") + " --window 1,2,3", {"--window"}},
      {"calc --formula 'I1+)' --input " + F("a.tif") + ":1 " + F("o.tif"),
       {"at byte 3", "  I1+)\n     ^"}},
      {"calc --formula 'I1+I2' --input " + F("a.tif") + ":7 " + F("o.tif"),
       {"unknown band 7", "4 bands"}},
      {"calc --formula 'I1' --input " + F("a.tif") + " " + F("o.tif"), {"SRC:band"}},
  };
  for (const Case& c : cases) {
    const CliRun run = Quel(c.arguments);
    EXPECT_EQ(run.status, 1) << c.arguments << "\n" << run.output;
    for (const std::string& text : c.says)
      EXPECT_NE(run.output.find(text), std::string::npos) << c.arguments << "\n" << run.output;
    // A failed command must leave no output behind. This also means each later case starts without
    // o.tif, which is why no overwrite option is passed.
    EXPECT_FALSE(quel_test::FileExists(dir.file("o.tif"))) << c.arguments;
  }
}

// Inputs on one source go through the one-raster engine, inputs on several through the
// several-raster engine; each source is opened once.
TEST_F(FormulaCli, CalcOverOneOrSeveralSources) {
  // The same file is named three times, with I1, I2 and I3 bound in the order of the inputs: 100 *
  // 200 - 400 = 19600.
  CliRun run = Quel("calc --formula 'I1*I2-I3' --input " + F("a.tif") + ":1 --input " + F("a.tif") +
                    ":2 --input " + F("a.tif") + ":4 " + F("one.tif"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadBand(dir.file("one.tif")), std::vector<double>(6, 100.0 * 200 - 400));
  // I1 comes from a.tif and I2 from b.tif: 300 + 7 = 307, which is too large for a byte, hence the
  // wider type.
  run = Quel("calc --formula 'I1+I2' --type uint16 --input " + F("a.tif") + ":3 --input " +
             F("b.tif") + ":1 " + F("two.tif"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadBand(dir.file("two.tif")), std::vector<double>(6, 307));
}

// A band option with a parameter file keeps the file's other values: only what was given
// changes, and the file is not rewritten.
TEST_F(FormulaCli, OptionsOverrideAnExistingFileOnlyWhereGiven) {
  const std::string params = dir.file("p.ini");
  // This first run creates the parameter file that the rest of the test edits and reuses.
  ASSERT_EQ(Quel("evi " + F("a.tif") + " " + F("o.tif") + " --type byte --param-file " + F("p.ini"))
                .status,
            0);
  {
    // The inner scope destroys the CIni object before the file's bytes are read below.
    CIni ini;
    ini.SetPathName(params.c_str());
    ini.WriteDouble("EVI Coefficient Setting", "G", 0.5);
  }
  // Taken after the edit to G, so the final comparison covers just the second run.
  const std::string before = quel_test::ReadFileBytes(params);
  const CliRun run = Quel("evi " + F("a.tif") + " " + F("o.tif") +
                          " --type byte --blue 1 --overwrite --param-file " + F("p.ini"));
  ASSERT_EQ(run.status, 0) << run.output;
  // Blue moves to band 1 while red and NIR keep their numbers: 0.5 * 10000 / 51 is about 98.04,
  // stored as 98.
  EXPECT_EQ(ReadBand(dir.file("o.tif")).at(0), 98);  // G 0.5 from the file, not the fresh 2
  EXPECT_EQ(quel_test::ReadFileBytes(params), before);
}

// Help must succeed with no raster arguments, and must show option names, parameter file section
// names, and defaults for both bands and coefficients.
TEST_F(FormulaCli, HelpListsBandsAndDefaults) {
  const CliRun run = Quel("pti --help");
  EXPECT_EQ(run.status, 0);
  for (const char* text :
       {"--night31", "PTI Night 31 Band", "default 31", "--abe10", "default 0.035", "--night"})
    EXPECT_NE(run.output.find(text), std::string::npos) << text;
}

}  // namespace
