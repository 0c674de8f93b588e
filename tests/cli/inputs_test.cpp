// What the product commands of quelmodis refuse about their inputs: an output that would
// overwrite one of them, a settings file that exists but cannot be read, and numbers that
// would make every cell wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "quelSystem.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

const std::string kQuelmodis = std::string(QUEL_BINARY_DIR) + "/bin/quelmodis";

class Inputs : public ::testing::Test {
 protected:
  void SetUp() override {
    // 4 UInt16 bands of 3 x 2 cells.
    ASSERT_TRUE(quel_test::WriteRasterFile(dir.file("a.tif"), quel_test::Grid{0, 2, 1, 1, 3, 2},
                                           QVRS_UInt16, {{100}, {200}, {300}, {400}}));
    // A raster with its ENVI label beside it: b.msi and b.hdr.
    ASSERT_TRUE(quel_test::WriteRasterFile(dir.file("b.msi"), quel_test::Grid{0, 2, 1, 1, 3, 2},
                                           QVRS_UInt16, {{100}, {200}},
                                           quel_test::RasterFormat("VELDORMSI")));
    ASSERT_TRUE(quel_test::FileExists(dir.file("b.hdr")));
    ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("p.ini"), "[NDVI Red Band]\nBandNo=1\n"));
    std::string table = "NDVI 1 2 3 4 5 6\n";
    for (int row = 0; row < 20; ++row) table += "1 1 1 1 1 1 1\n";
    ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("lut.txt"), table));
    ASSERT_TRUE(quel::MakeFolders(dir.file("sub")));
  }
  std::string Path(const std::string& name) const {
    return name == "A" ? dir.file("a.tif") : name == "B" ? dir.file("b.msi") : dir.file(name);
  }
  // Runs quelmodis with A (a.tif), B (b.msi) and "@name" (a name in the test folder) replaced
  // by their paths.
  quel_test::ProgramRun Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{kQuelmodis};
    for (const std::string& a : args) {
      argv.push_back(a == "A" || a == "B" ? Path(a) : a[0] == '@' ? Path(a.substr(1)) : a);
    }
    return quel_test::RunProgram(argv);
  }
  quel_test::TempDir dir;
};

// An OUT that is an input, by any path, is refused with one line and exit 1, and no input
// changes: the same path, other spellings, a hard link, a symbolic link, and files a driver
// writes beside OUT or an input has beside it.
TEST_F(Inputs, AnOutputThatIsAnInputIsRefused) {
  ASSERT_EQ(::link(Path("A").c_str(), dir.file("hard.tif").c_str()), 0);
  ASSERT_EQ(::symlink(Path("A").c_str(), dir.file("soft.tif").c_str()), 0);
  const std::vector<std::string> spellings = {Path("A"), dir.path() + "/./a.tif",
                                              dir.file("sub") + "/../a.tif", dir.file("hard.tif"),
                                              dir.file("soft.tif")};
  // OUT stands for each spelling of a.tif.
  const std::vector<std::vector<std::string>> commands = {
      {"ndvi", "A", "OUT"},
      {"evi", "A", "OUT", "--type", "float32"},
      {"pti", "@b.msi", "OUT", "--night", "A"},
      {"calc", "--formula", "I1", "--input", "@b.msi:1", "--input", "@a.tif:2", "OUT"},
      {"lai", "A", "OUT", "--table", "@lut.txt", "--landcover", "A"},
      {"lai-by-ndvi", "@b.msi", "OUT", "--table", "@lut.txt", "--landcover", "A"},
      {"lst2", "A", "OUT"},
      {"composite", "OUT", "@b.msi", "A"},
      {"tci", "@b.msi", "A", "@b.msi", "OUT"},
      {"vci", "@b.msi", "@b.msi", "A", "OUT"},
      {"avi", "A", "@b.msi", "OUT"},
      {"mask", "OUT", "A"},
  };
  const std::string before = quel_test::ReadFileBytes(Path("A"));
  const std::string labelBefore = quel_test::ReadFileBytes(dir.file("b.hdr"));
  ASSERT_FALSE(before.empty());
  const auto check = [&](const std::vector<std::string>& args, const std::string& what) {
    const quel_test::ProgramRun run = Run(args);
    EXPECT_EQ(run.status, 1) << what << ": " << run.output;
    EXPECT_TRUE(run.output.find("an output must not overwrite an input") != std::string::npos)
        << what << ": " << run.output;
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << what << ": " << run.output;
    EXPECT_EQ(quel_test::ReadFileBytes(Path("A")), before) << what;
    EXPECT_EQ(quel_test::ReadFileBytes(dir.file("b.hdr")), labelBefore) << what;
  };
  for (const std::vector<std::string>& command : commands) {
    for (const std::string& out : spellings) {
      std::vector<std::string> args = command;
      for (std::string& a : args) {
        if (a == "OUT") a = out;
      }
      check(args, command[0] + " to " + out);
    }
  }
  // The files beside: a label OUT would write over an input's, OUT on an input's label, and
  // a parameter file that is also OUT (existing or about to be created).
  const std::vector<std::vector<std::string>> beside = {
      {"ndvi", "B", "@b.img", "--driver", "VELDORMSI"},
      {"ndvi", "B", "@b.hdr"},
      {"ndvi", "A", "@p.ini", "--param-file", "@p.ini"},
      {"ndvi", "A", "@new.ini", "--param-file", "@new.ini"},
      {"composite", "@s.ini", "A", "A", "--settings", "@s.ini"},
  };
  const std::string paramBefore = quel_test::ReadFileBytes(dir.file("p.ini"));
  for (const std::vector<std::string>& args : beside) check(args, args[0] + " to " + args[2]);
  EXPECT_EQ(quel_test::ReadFileBytes(dir.file("p.ini")), paramBefore);
  for (const char* none : {"b.img", "new.ini", "s.ini"}) {
    EXPECT_FALSE(quel_test::FileExists(dir.file(none))) << none;
  }
  // Not an input: written as usual.
  const quel_test::ProgramRun fine = Run({"ndvi", "A", "@o.tif"});
  EXPECT_EQ(fine.status, 0) << fine.output;
}

// A settings file that exists but is not a regular file, or is too large, fails the command
// at once with the reason: no endless read, no silent defaults.
TEST_F(Inputs, AnUnreadableSettingsFileFailsAtOnce) {
  ASSERT_EQ(::mkfifo(dir.file("fifo.ini").c_str(), 0600), 0);
  ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("big.ini"), "[NDVI Red Band]\nBandNo=1\n"));
  ASSERT_EQ(::truncate(dir.file("big.ini").c_str(), 17 * 1024 * 1024), 0);
  ASSERT_TRUE(quel::MakeFolders(dir.file("granule")));
  const quel_test::ProgramRun sample = Run({"sample", "@granule"});
  ASSERT_EQ(sample.status, 0) << sample.output;
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::string zero = "the INI file /dev/zero is not a regular file";
  const Case cases[] = {
      {{"ndvi", "A", "@o.tif", "--param-file", "/dev/zero"}, zero},
      {{"ndvi", "A", "@o.tif", "--param-file", "@big.ini"}, "is larger than 16 MiB"},
      {{"ndvi", "A", "@o.tif", "--param-file", "@fifo.ini"}, "is not a regular file (a FIFO)"},
      {{"ndvi", "A", "@o.tif", "--param-file", "@sub"}, "is a folder"},
      {{"lst2", "A", "@o.tif", "--param-file", "/dev/zero"}, zero},
      {{"lai", "A", "@o.tif", "--table", "@lut.txt", "--landcover", "A", "--param-file",
        "/dev/zero"},
       zero},
      {{"lai", "A", "@o.tif", "--table", "/dev/zero", "--landcover", "A"}, zero},
      {{"composite", "@o.tif", "A", "A", "--settings", "/dev/zero"}, zero},
      {{"grid", "@granule", "@out", "--settings", "/dev/zero"}, zero},
      {{"batch", "@granule", "@out", "--settings", "/dev/zero", "--steps", "ndvi"}, zero},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const quel_test::ProgramRun run = Run(c.args);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string what = c.args[0] + " " + c.args.back();
    EXPECT_EQ(run.status, 1) << what << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << what << ": " << run.output;
    EXPECT_LT(seconds, 10.0) << what;
    EXPECT_FALSE(quel_test::FileExists(dir.file("o.tif"))) << what;
  }
}

// An infinite or NaN scale, coefficient or bound, or a negative count limit, is refused before
// anything is read or written; a tiny but finite scale is a number like any other.
TEST_F(Inputs, NumbersThatWouldSpoilEveryCellAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"composite", "@o.tif", "A", "A", "--scale", "1e400"}, "1e400 is not a finite number"},
      {{"composite", "@o.tif", "A", "A", "--scale", "nan"}, "nan is not a finite number"},
      {{"composite", "@o.tif", "A", "A", "--nodata", "-inf"}, "-inf is not a finite number"},
      {{"composite", "@o.tif", "A", "A", "--max-water", "-1"}, "--max-water: Value -1 not"},
      {{"composite", "@o.tif", "A", "A", "--max-cloud", "-2"}, "--max-cloud: Value -2 not"},
      {{"avi", "A", "A", "@o.tif", "--scale", "inf"}, "inf is not a finite number"},
      {{"evi", "A", "@o.tif", "--c1", "nan"}, "--c1: nan is not a finite number"},
      {{"ndvi", "A", "@o.tif", "--window", "0,0,inf,2"}, "--window needs"},
      {{"grid", "@granule", "@out", "--window", "100,30,110,inf"}, "inf is not a finite number"},
      {{"grid", "@granule", "@out", "--window", "100,30,110,40", "--proj-params",
        "25,47,nan,0,0,0"},
       "nan is not a finite number"},
  };
  for (const Case& c : cases) {
    const quel_test::ProgramRun run = Run(c.args);
    const std::string what = c.args[0] + " " + c.args[c.args.size() - 2] + " " + c.args.back();
    EXPECT_NE(run.status, 0) << what << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << what << ": " << run.output;
    EXPECT_FALSE(quel_test::FileExists(dir.file("o.tif"))) << what;
  }
  const quel_test::ProgramRun tiny =
      Run({"composite", "@o.tif", "A", "A", "--scale", "1e-300", "--type", "float32"});
  EXPECT_EQ(tiny.status, 0) << tiny.output;
}

}  // namespace
