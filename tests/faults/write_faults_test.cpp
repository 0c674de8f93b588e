// The programs on a disk that fills up, or whose renames fail: writes fail with ENOSPC from the
// Nth on (tests/faults/write_fault_shim.c, preloaded), N swept over a clean run's writes. Every
// run must end, exit non-zero or write the complete output, and never leave a failed output
// under its name, nor file one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

const std::string kQuelmodis = std::string(QUEL_BINARY_DIR) + "/bin/quelmodis";
// A run longer than this hangs (a clean one takes a fraction of a second).
constexpr const char* kTimeoutSeconds = "60";
constexpr int kTimedOut = 124;  // timeout's status

// The demo's gridded granule, installation folders and tables, made once.
class WriteFaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = new quel_test::TempDir();
    const quel_test::ProgramRun run = quel_test::RunProgram(
        {kQuelmodis, "demo", demo_->path(), "--scans", "4", "--columns", "120"});
    ASSERT_TRUE(fs::exists(Gridded() + "/" + Image())) << run.status << "\n" << run.output;
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(demo_, nullptr); }

  static std::string Demo(const std::string& relative) { return demo_->path() + "/" + relative; }
  static std::string Gridded() { return Demo("output/PRJ"); }
  static std::string Image() {
    for (const auto& e : fs::directory_iterator(Gridded())) {
      const std::string name = e.path().filename().string();
      if (name.size() > 11 && name.compare(name.size() - 11, 11, ".PRJ1KM.tif") == 0) return name;
    }
    return "";
  }

  // Runs quelmodis with the shim and `faults` set; the demo's folders are the installation's.
  static quel_test::ProgramRun Run(const std::vector<std::string>& args, Environment faults) {
    std::vector<std::string> argv{"/usr/bin/timeout", kTimeoutSeconds, kQuelmodis};
    argv.insert(argv.end(), args.begin(), args.end());
    faults.insert(faults.end(), {{"LD_PRELOAD", QUEL_FAULT_PRELOAD},
                                 {"QUEL_PROGRAM_DIR", Demo("program")},
                                 {"QUEL_TEMP_DIR", Demo("temp")},
                                 {"QUEL_INI_DIR", Demo("ini")}});
    return quel_test::RunProgram(argv, faults);
  }

  // How many file writes a clean run makes, after a first run has created what later runs only
  // read (parameter files). Fails the test when the clean run fails.
  static long CleanWrites(const std::vector<std::string>& args, const std::string& scratch) {
    for (int k = 0; k < 2; ++k) {
      fs::remove_all(scratch);
      fs::create_directories(scratch);
      const std::string report = scratch + ".writes";
      fs::remove(report);
      const quel_test::ProgramRun run = Run(args, {{"QUEL_FAULT_REPORT", report}});
      EXPECT_EQ(run.status, 0) << run.output;
      if (run.status != 0) return 0;
      if (k == 0) continue;
      // A line per process (the timeout's and the program's).
      std::istringstream lines(quel_test::ReadFileBytes(report));
      long total = 0;
      for (long count = 0; lines >> count;) total += count;
      return total;
    }
    return 0;
  }

  // The first failing write for each run: the first few, then every k-th up to past the last.
  static std::vector<long> SampledN(long writes) {
    std::vector<long> n{1, 2, 3};
    const long step = std::max(1L, writes / 16);
    for (long k = 4; k <= writes + 1; k += step) n.push_back(k);
    n.push_back(writes);
    std::sort(n.begin(), n.end());
    n.erase(std::unique(n.begin(), n.end()), n.end());
    return n;
  }

  static quel_test::TempDir* demo_;
  quel_test::TempDir dir_;
};

quel_test::TempDir* WriteFaultsTest::demo_ = nullptr;

// Band 1 of a raster, with its size; `ok` false when it cannot be read.
quel_test::RasterContent Content(const std::string& path) { return quel_test::ReadRaster(path); }

// "" when `actual` holds what `expected` holds.
std::string Difference(const quel_test::RasterContent& expected,
                       const quel_test::RasterContent& actual) {
  if (!actual.ok) return "cannot be read";
  if (actual.width != expected.width || actual.height != expected.height) return "another size";
  for (size_t i = 0; i < expected.values.size(); ++i) {
    const double e = expected.values[i], a = actual.values[i];
    if (e != a && !(e != e && a != a)) return "cell " + std::to_string(i) + " differs";
  }
  return "";
}

// A product command: OUT stands for its output path, out.<extension>.
struct ProductCase {
  const char* name;
  const char* extension;
  std::vector<std::string> args;
};

TEST_F(WriteFaultsTest, ProductCommandFailsOrWritesTheWholeOutput) {
  const std::string image = Gridded() + "/" + Image();
  const std::vector<ProductCase> cases = {
      {"ndvi", "tif", {"ndvi", image, "OUT"}},
      {"lst2", "tif", {"lst2", image, "OUT"}},
      {"lai", "tif", {"lai", image, "OUT", "--table", Demo("ini/LUT_DEFAULT.ini"),
                      "--landcover", Demo("landcover.tif")}},
      {"composite", "tif", {"composite", "OUT", image, image, "--type", "float32"}},
      {"ndvi-msi", "msi", {"ndvi", image, "OUT"}},
      {"lst2-hfa", "img", {"lst2", image, "OUT"}},
  };
  for (const ProductCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir_.file(c.name);
    const std::string out = folder + "/out." + c.extension;
    std::vector<std::string> args = c.args;
    std::replace(args.begin(), args.end(), std::string("OUT"), out);
    const long writes = CleanWrites(args, folder);
    ASSERT_GT(writes, 0);
    const quel_test::RasterContent expected = Content(out);
    ASSERT_TRUE(expected.ok);
    for (const long n : SampledN(writes)) {
      fs::remove_all(folder);
      fs::create_directories(folder);
      const quel_test::ProgramRun run = Run(args, {{"QUEL_FAULT_WRITE_FROM", std::to_string(n)}});
      SCOPED_TRACE("writes fail from the " + std::to_string(n) + "th of " +
                   std::to_string(writes) + "\n" + run.output);
      ASSERT_NE(run.status, kTimedOut) << "hangs";
      ASSERT_GE(run.status, 0);
      ASSERT_LT(run.status, 128) << "killed by a signal";
      if (run.status == 0) {
        EXPECT_EQ(Difference(expected, Content(out)), "");
        continue;
      }
      // Nothing of the failed output stays: no raster, no label, no statistics file.
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().string());
      EXPECT_EQ(left, std::vector<std::string>{}) << "exit " << run.status;
    }
  }
}

// The raster files filed under the tag folders of a batch's output, by path below it.
std::map<std::string, std::string> Filed(const std::string& output) {
  std::map<std::string, std::string> files;
  if (!fs::exists(output)) return files;
  for (const auto& e : fs::recursive_directory_iterator(output)) {
    if (e.is_regular_file() && e.path().extension() == ".tif") {
      files[fs::relative(e.path(), output).string()] = e.path().string();
    }
  }
  return files;
}

TEST_F(WriteFaultsTest, BatchFilesOnlyCompleteProducts) {
  // The demo's settings mask the products in place, so a write that fails in the masking's
  // write-back is exercised too.
  const std::string settingsPath = Demo("batch.ini");
  const std::string output = dir_.file("out");
  const std::vector<std::string> args{"batch", Gridded(), output, "--settings", settingsPath,
                                      "--steps", "cloud,ndvi,lst2"};
  const long writes = CleanWrites(args, output);
  ASSERT_GT(writes, 0);
  std::map<std::string, quel_test::RasterContent> expected;
  for (const auto& [name, path] : Filed(output)) expected[name] = Content(path);
  ASSERT_GE(expected.size(), 5u);  // CLOUDWATER, three NDVI, LST2

  std::vector<Environment> faults;
  for (const long n : SampledN(writes)) faults.push_back({{"QUEL_FAULT_WRITE_FROM", std::to_string(n)}});
  faults.push_back({{"QUEL_FAULT_RENAME", "1"}});
  for (const Environment& fault : faults) {
    fs::remove_all(output);
    const quel_test::ProgramRun run = Run(args, fault);
    SCOPED_TRACE(fault.front().first + "=" + fault.front().second + "\n" + run.output);
    ASSERT_NE(run.status, kTimedOut) << "hangs";
    ASSERT_GE(run.status, 0);
    ASSERT_LT(run.status, 128) << "killed by a signal";
    const std::map<std::string, std::string> filed = Filed(output);
    for (const auto& [name, path] : filed) {
      // A work folder kept after a failure may hold anything; what is filed must be whole.
      if (name.find('/') == std::string::npos || !expected.count(name)) continue;
      EXPECT_EQ(Difference(expected[name], Content(path)), "") << name;
    }
    if (run.status == 0) {
      for (const auto& [name, content] : expected) EXPECT_TRUE(filed.count(name)) << name;
    }
  }
}

}  // namespace
