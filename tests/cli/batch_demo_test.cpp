// quelmodis batch and demo, run as a user runs them: the built program in a child process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quelSystem.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Starts the built program as a child process and judges it by exit status, captured output and
// the files it leaves. Help and refused options need no data, so they run on their own. The
// fixture runs one small demo, and its tests inspect that demo's folder or feed its gridded images
// to another batch. The interrupt test needs a run it can stop midway, so it makes its own demo in
// a separate folder.
const std::string kQuelmodis = std::string(QUEL_BINARY_DIR) + "/bin/quelmodis";
const std::string kGranule = "A2026350_0300";

using CliRun = quel_test::ProgramRun;

// Runs quelmodis with stdout and stderr captured; `onLine` sees each output line as it comes
// and gets the child's pid (to signal it).
CliRun Quelmodis(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env = {},
                 const std::function<void(const std::string&, pid_t)>& onLine = {}) {
  std::vector<std::string> argv{kQuelmodis};
  argv.insert(argv.end(), args.begin(), args.end());
  return quel_test::RunProgram(argv, env, onLine);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The codes that stand in place of a measurement: 253 no data, 254 water, 255 cloud. Value checks
// must skip them, since 253 would otherwise break a range such as 0 to 100.
bool IsSpecial(double v) { return v == 253.0 || v == 254.0 || v == 255.0; }

TEST(QuelmodisHelp, ListsTheCommandsAndExplainsTheBatch) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"--help"}, {"batch", "demo", "grid"}},
      {{"batch", "--help"},
       {"--settings", "--steps", "--flags", "--driver", "Work Flow Process Resolution",
        "MaskCloudWater", "1KM_PRODUCTION_SETTING", "130", "QUEL_PROGRAM_DIR"}},
      {{"demo", "--help"}, {"index.html", "--scans"}},
  };
  for (const Case& c : cases) {
    const CliRun run = Quelmodis(c.args);
    EXPECT_EQ(run.status, 0) << c.args.back();
    for (const std::string& e : c.expected) EXPECT_TRUE(Contains(run.output, e)) << e;
  }
}

TEST(QuelmodisBatch, RefusesBadStepSelections) {
  quel_test::TempDir dir;
  // The settings file has to exist, or the other cases could fail for a missing file and not for
  // the mistake they name.
  ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("s.ini"), "[x]\n"));
  const std::string settings = dir.file("s.ini");
  struct Case {
    std::vector<std::string> extra;
    std::string message;
  };
  // Messages are matched as fragments. Entries of --flags are counted from 1, so the x after ten
  // numbers is entry 11.
  const Case cases[] = {
      {{"--settings", settings, "--steps", "grid,ndvii"}, "unknown step 'ndvii'"},
      {{"--settings", settings, "--flags", "1,1,1"}, "needs 11 numbers"},
      {{"--settings", settings, "--flags", "1,1,1,1,1,1,1,1,1,1,x"}, "entry 11"},
      {{"--settings", settings, "--steps", "ndvi", "--flags", "1,1,1,1,1,1,1,1,1,1,1"}, "excludes"},
      {{"--settings", dir.file("missing.ini")}, "no such settings file"},
      {{"--settings", settings, "--driver", "PNG"}, "--driver"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"batch", dir.path(), dir.file("out")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CliRun run = Quelmodis(args);
    EXPECT_NE(run.status, 0) << c.message;
    EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
    // A refusal must come before the output folder is made. The cases share this path, so a folder
    // left by one would also fail those after it.
    EXPECT_FALSE(quel::PathExists(dir.file("out"))) << c.message;
  }
}

// One small demo shared by the tests below.
class Demo : public ::testing::Test {
 protected:
  // Runs once for the whole suite, because the demo is the slow part. A failure here is not
  // reported on the spot; each test asserts the stored status first, before it looks at any file.
  static void SetUpTestSuite() {
    dir_ = new quel_test::TempDir();
    run_ = new CliRun(Quelmodis({"demo", dir_->path(), "--scans", "4", "--columns", "120"}));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete dir_;
  }
  static std::string Path(const std::string& relative) { return dir_->path() + "/" + relative; }
  // Product("NDVI", "1KM") gives output/NDVI/A2026350_0300.NDVI1KM.tif under the demo folder.
  static std::string Product(const std::string& tag, const std::string& res) {
    return Path("output/" + tag + "/" + kGranule + "." + tag + res + ".tif");
  }
  // Points a later run at the program, temp and ini folders inside the demo folder, so that it
  // works with the demo's own set-up.
  static std::vector<std::pair<std::string, std::string>> Env() {
    return {{"QUEL_PROGRAM_DIR", Path("program")},
            {"QUEL_TEMP_DIR", Path("temp")},
            {"QUEL_INI_DIR", Path("ini")}};
  }

  // Static pointers, since googletest builds a new fixture object for each test while the demo has
  // to outlive them.
  static quel_test::TempDir* dir_;
  static CliRun* run_;
};

quel_test::TempDir* Demo::dir_ = nullptr;
CliRun* Demo::run_ = nullptr;

TEST_F(Demo, FilesEveryProductAndWritesTheIndex) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  EXPECT_TRUE(Contains(run_->output, "index: " + Path("index.html")));
  EXPECT_FALSE(quel::PathExists(Path("output/" + kGranule + "_BATCH"))) << "work folder left";
  // One gridded image for each of the three resolutions, each with a band table in a .txt beside
  // it.
  EXPECT_EQ(quel::FindFiles(Path("output/PRJ"), "*.tif").size(), 3u);
  EXPECT_EQ(quel::FindFiles(Path("output/PRJ"), "*.txt").size(), 3u);
  // Products per tag: the resolutions each step takes in the demo settings.
  const std::pair<const char*, size_t> filed[] = {
      {"CLOUDWATER", 1}, {"NDVI", 3}, {"NDSI", 2}, {"NDWI", 2}, {"VSWI", 1},
      {"EVI", 2},        {"LST1", 1}, {"LST2", 1}, {"LAI", 3},  {"RVI", 3}};
  const std::string index = quel_test::ReadFileBytes(Path("index.html"));
  for (const auto& [tag, count] : filed) {
    const std::vector<std::string> rasters = quel::FindFiles(Path("output/") + tag, "*.tif");
    EXPECT_EQ(rasters.size(), count) << tag;
    for (const std::string& raster : rasters) {
      // Drops the folder and the four characters of ".tif": A2026350_0300.NDVI1KM.tif must appear
      // in the index as quicklooks/A2026350_0300.NDVI1KM.png.
      const std::string name = raster.substr(raster.find_last_of('/') + 1);
      const std::string png = "quicklooks/" + name.substr(0, name.size() - 4) + ".png";
      EXPECT_TRUE(Contains(index, "src=\"" + png + "\"")) << png;
      // The first eight bytes are the PNG signature. A missing quicklook fails here too, as its
      // bytes cannot match.
      EXPECT_EQ(quel_test::ReadFileBytes(Path(png)).substr(0, 8), "\x89PNG\r\n\x1a\n") << png;
    }
  }
  // The log appender now points next to the granule's folder.
  EXPECT_TRUE(Contains(quel_test::ReadFileBytes(Path("program/log4cxx.properties")),
                       "log4j.appender.F1.File = " + Path("input/ModisBatchProc.log")));
}

TEST_F(Demo, ProductsHoldPlausibleValues) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const std::vector<double> mask = quel_test::ReadBand(Product("CLOUDWATER", "1KM"));
  ASSERT_FALSE(mask.empty());
  int counts[256] = {};
  for (double v : mask) {
    // Must stay an ASSERT ahead of the count: it limits v to 0 or the three codes, which keeps the
    // index inside counts[256].
    ASSERT_TRUE(v == 0 || IsSpecial(v)) << v;
    ++counts[static_cast<int>(v)];
  }
  // The demo scene has to contain clear, no-data, water and cloud cells, or the masking checks
  // below would pass without testing some of them.
  for (int code : {0, 253, 254, 255}) EXPECT_GT(counts[code], 0) << code;

  struct Expect {
    const char* tag;
    double low, high;  // every valid cell inside
    double peak;       // the largest valid value reaches it (vegetation, warm soil)
  };
  // The peak guards against a product that is in range but flat, such as NDVI at 0 everywhere.
  // NDWI asks for 0, which still needs one valid clear cell because the search starts at -1e30.
  const Expect expects[] = {
      {"NDVI", 0, 100, 70},    {"NDSI", 0, 100, 60},    {"EVI", 0, 100, 30},
      {"LST1", 250, 330, 300}, {"LST2", 250, 330, 300}, {"LAI", 0, 8, 3},
      {"RVI", 0, 30, 5},       {"VSWI", 0, 5000, 1500}, {"NDWI", 0, 100, 0},
  };
  for (const Expect& e : expects) {
    const std::vector<double> values = quel_test::ReadBand(Product(e.tag, "1KM"));
    // Equal sizes let index i name the same cell in the product and in the 1KM mask.
    ASSERT_EQ(values.size(), mask.size()) << e.tag;
    double peak = -1e30;
    for (size_t i = 0; i < values.size(); ++i) {
      // Masking blanks cloud, water and no data with the mask's own codes.
      if (mask[i] != 0) {
        ASSERT_EQ(values[i], mask[i]) << e.tag << " cell " << i;
        continue;
      }
      ASSERT_TRUE(std::isfinite(values[i])) << e.tag << " cell " << i;
      if (IsSpecial(values[i])) continue;  // fill inside a clear cell of another band
      ASSERT_GE(values[i], e.low) << e.tag << " cell " << i;
      ASSERT_LE(values[i], e.high) << e.tag << " cell " << i;
      peak = std::max(peak, values[i]);
    }
    EXPECT_GE(peak, e.peak) << e.tag;
  }
}

TEST_F(Demo, BatchOnGriddedImagesExitsByTheImagesResults) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  struct Case {
    const char* steps;
    int status;
    const char* expected;
  };
  // Without the cloud step the NDVI step has no mask to apply: its first image fails with
  // 4000001 and the batch must not report success.
  const Case cases[] = {
      {"ndvi", 1, "code 4000001: no cloud and water mask to apply"},
      {"cloud,ndvi,lst", 0, "batch finished; results filed"},
  };
  // The steps become part of the folder name, commas included, which is why the checks after the
  // loop look in "rerun-cloud,ndvi,lst". Separate folders keep the failed run's files out of those
  // counts.
  for (const Case& c : cases) {
    const std::string out = Path(std::string("rerun-") + c.steps);
    const CliRun run = Quelmodis(
        {"batch", Path("output/PRJ"), out, "--settings", Path("batch.ini"), "--steps", c.steps},
        Env());
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_TRUE(Contains(run.output, c.expected)) << run.output;
    // The input folder holds .txt band tables beside the images, and the batch must not take them
    // up as input.
    EXPECT_FALSE(Contains(run.output, ".txt")) << "band tables are not images: " << run.output;
  }
  EXPECT_EQ(quel::FindFiles(Path("rerun-cloud,ndvi,lst/NDVI"), "*.tif").size(), 3u);
  EXPECT_EQ(quel::FindFiles(Path("rerun-cloud,ndvi,lst/LST1"), "*.tif").size(), 1u);
}

TEST(QuelmodisDemo, CtrlCStopsTheBatchAndKeepsTheWorkFolder) {
  quel_test::TempDir dir;
  bool signalled = false;
  const CliRun run = Quelmodis({"demo", dir.path(), "--scans", "4", "--columns", "120"}, {},
                               [&](const std::string& line, pid_t pid) {
                                 // The progress line for the NDVI step shows that the batch is
                                 // under way, so the signal lands in the middle of the work. The
                                 // flag makes sure it is sent once.
                                 if (!signalled && line == "== ndvi") {
                                   kill(pid, SIGINT);
                                   signalled = true;
                                 }
                               });
  // If the awaited line never came, the run was not interrupted and the checks below would mean
  // nothing.
  ASSERT_TRUE(signalled) << run.output;
  // 130 is the shell convention for a stop by SIGINT: 128 + 2.
  EXPECT_EQ(run.status, 130) << run.output;
  EXPECT_TRUE(Contains(run.output, "stopped on request")) << run.output;
  // A finished batch removes this folder, as the demo test above checks; a stopped one keeps it,
  // and ends before the index is written.
  EXPECT_TRUE(quel::IsFolder(dir.file("output/" + kGranule + "_BATCH")));
  EXPECT_FALSE(quel::PathExists(dir.file("index.html")));
}

}  // namespace
