// The product commands of quelmodis as a user meets them: what a mistake prints and returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelRasterData.h"
#include "quelSystem.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Runs the built program on a small set of inputs and compares its status and whole output with
// what a user should see. The fixture makes a raster, a folder and a text file for each test, and
// tables of arguments refer to them by single letters that are expanded just before the run. One
// test goes through mistakes that must leave no output file. The other makes a product and opens
// it again to confirm its format and sample type.
const std::string kQuelmodis = std::string(QUEL_BINARY_DIR) + "/bin/quelmodis";

quel_test::ProgramRun Quelmodis(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kQuelmodis};
  argv.insert(argv.end(), args.begin(), args.end());
  return quel_test::RunProgram(argv);
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // 4 UInt16 bands of 3 x 2 cells, band b holding 100 b.
    ASSERT_TRUE(quel_test::WriteRasterFile(dir.file("a.tif"), quel_test::Grid{0, 0, 0, 0, 3, 2},
                                           QVRS_UInt16, {{100}, {200}, {300}, {400}}));
    ASSERT_TRUE(quel::MakeFolders(dir.file("folder")));
    ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("plain.txt"), "not a raster\n"));
  }
  // Replaces the placeholders A (the raster), D (a folder), P (a text file), M (a missing
  // file) and O (the output) by paths of the test folder.
  std::vector<std::string> Expand(const std::vector<std::string>& args) const {
    // A letter is replaced only when it is the whole argument, so "A:1" in the calc case reaches
    // the program as written.
    std::vector<std::string> out;
    for (const std::string& a : args) {
      out.push_back(a == "A"   ? dir.file("a.tif")
                    : a == "D" ? dir.file("folder")
                    : a == "P" ? dir.file("plain.txt")
                    : a == "M" ? dir.file("missing.tif")
                    : a == "O" ? dir.file("o.tif")
                               : a);
    }
    return out;
  }
  quel_test::TempDir dir;
};

// Every mistake: one line on stderr naming what is wrong, a non-zero status, no output made.
TEST_F(Commands, EachMistakeIsOneLineAndWritesNothing) {
  // Status 1 is for a command that was understood but could not be carried out, and 2 for a
  // command line that does not parse: an unknown command, a missing argument or a malformed
  // window.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  // Some cases fix which complaint comes first. The lai case with type bogus also has a useless
  // table, yet the type must be reported. In "tci A A O" the output path is taken as the third
  // input, so OUT is the one missing.
  const Case cases[] = {
      {{"ndvi", "A", "D"}, 1, "is a folder"},
      {{"lst2", "A", "D"}, 1, "is a folder"},
      {{"composite", "D", "A", "A"}, 1, "is a folder"},
      {{"calc", "--formula", "I1", "--input", "A:1", "D"}, 1, "is a folder"},
      {{"ndvi", "A", "nowhere/o.tif"}, 1, "folder of OUT does not exist: nowhere"},
      {{"avi", "A", "A", "nowhere/o.tif"}, 1, "folder of OUT does not exist"},
      {{"ndvi", "A", "O", "--type", "short"}, 1, "unknown --type short"},
      {{"avi", "A", "A", "O", "--type", "same"}, 1, "unknown --type same"},
      {{"lai", "A", "O", "--type", "bogus", "--table", "P"}, 1, "unknown --type bogus"},
      {{"ndvi", "A", "O", "--driver", "PNG"}, 1, "unknown --driver PNG"},
      {{"tci", "A", "A", "A", "O", "--driver", "JPEG"}, 1, "unknown --driver JPEG"},
      {{"ndvi", "M", "O"}, 1, "missing.tif (no such file)"},
      {{"ndvi", "P", "O"}, 1, "plain.txt (not a raster"},
      {{"vci", "A", "M", "A", "O"}, 1, "missing.tif (no such file)"},
      {{"mask", "M", "A"}, 1, "cannot open product"},
      {{"lai", "A", "O", "--table", "M", "--landcover", "A"}, 1, "missing.tif does not exist"},
      {{"lai", "A", "O", "--table", "P", "--landcover", "A"},
       1,
       "lai failed (code -1: bad arguments or a failed step): the look-up table " +
           dir.file("plain.txt") + " ends after 0 of its 20 rows"},
      {{"ndvi", "A", "O", "--red", "9"}, 1, "band 9 (\"NDVI Red Band\") is missing"},
      {{"grid", "D", "A", "--window", "1,2,3,4"},
       1,
       "OUTPUT_DIR " + dir.file("a.tif") + " is not a folder"},
      {{"grid", "M", "D", "--window", "1,2,3,4"}, 1, "no such folder: " + dir.file("missing.tif")},
      {{"ndvj", "A", "O"}, 2, "unknown command 'ndvj'"},
      {{"tci", "A", "A", "O"}, 2, "quelmodis tci: OUT is required"},
      {{"grid", "D", "D", "--window", "1,2,3"}, 2, "quelmodis grid: --window"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = Expand(c.args);
    const quel_test::ProgramRun run = Quelmodis(args);
    const std::string what = c.args[0] + " (" + c.says + ")";
    EXPECT_EQ(run.status, c.status) << what << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << what << ": " << run.output;
    // Has to stop the test before the next check: with empty output, size() - 1 wraps round to
    // npos, which is also what find returns, and the comparison would pass.
    ASSERT_FALSE(run.output.empty()) << what;
    // The first line break must be the last character, so the output is exactly one complete line.
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << what << ": " << run.output;
    // The cases share one output path, so a file left by one case would also fail the cases after
    // it.
    EXPECT_FALSE(quel::PathExists(dir.file("o.tif"))) << what;
  }
}

// A driver and a type are taken in any case and as numbers; success is one line on stdout.
TEST_F(Commands, DriverAndTypeInAnyCase) {
  // The output name ends in .tif while the driver asked for is HFA, so this also shows that the
  // option decides the format and not the extension.
  const quel_test::ProgramRun run =
      Quelmodis(Expand({"ndvi", "A", "O", "--driver", "hfa", "--type", "FLOAT32"}));
  ASSERT_EQ(run.status, 0) << run.output;
  // Compares the whole output, so any extra warning or progress text fails the test.
  EXPECT_EQ(run.output, "ndvi written to " + dir.file("o.tif") + "\n");
  void* ds = qvRSOpen(dir.file("o.tif").c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(ds, nullptr);
  EXPECT_STREQ(qvRSGetDatasetDriverName(ds), "HFA");
  EXPECT_EQ(qvRSGetRasterDataType(qvRSGetRasterBand(ds, 1)), QVRS_Float32);
  qvRSClose(ds);
}

}  // namespace
