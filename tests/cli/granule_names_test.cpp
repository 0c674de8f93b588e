// Granules under either naming: which file names make a granule, several granules in one
// folder told apart by day and time, and grid and batch working on archive-named files exactly
// as on the same files named X.MOD021KM.hdf.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/quelmodis/granule_discovery.h"

namespace {

namespace fs = std::filesystem;

const std::string kQuelmodis = std::string(QUEL_BINARY_DIR) + "/bin/quelmodis";
const char* const kKinds[4] = {"MOD021KM", "MOD02HKM", "MOD02QKM", "MOD03"};

struct NameCase {
  const char* name;
  bool granuleFile;
  const char* id;
  int place;
  bool archive;
};

TEST(GranuleNames, WhichFileNamesMakeAGranule) {
  const std::vector<NameCase> cases = {
      {"MOD021KM.A2026350.0300.061.2026351000000.hdf", true, "MOD_A2026350_0300", 0, true},
      {"MOD02HKM.A2026350.0300.006.2019001123456.hdf", true, "MOD_A2026350_0300", 1, true},
      {"MYD02QKM.A2026350.0305.061.2026351000000.hdf", true, "MYD_A2026350_0305", 2, true},
      {"myd03.a2026350.0305.061.2026351000000.HDF", true, "MYD_A2026350_0305", 3, true},
      {"A2026350_0300.MOD021KM.hdf", true, "A2026350_0300", 0, false},
      {"X.more.MOD03.hdf", true, "X", 3, false},
      // Not a granule's file: no base before the dot, no dot, a short day, no production time,
      // another product, another extension.
      {".MOD021KM.hdf", false, "", 0, false},
      {"XMOD021KM.hdf", false, "", 0, false},
      {"MOD021KM.A202635.0300.061.2026351000000.hdf", false, "", 0, false},
      {"MOD021KM.A2026350.0300.061.hdf", false, "", 0, false},
      {"MOD35_L2.A2026350.0300.061.2026351000000.hdf", false, "", 0, false},
      {"MOD021KM.A2026350.0300.061.2026351000000.hdf.xml", false, "", 0, false},
      // Cut short anywhere.
      {"MOD", false, "", 0, false},
      {"MOD021K", false, "", 0, false},
      {"MOD021KM.A2026350.0300.061.2026351000000", false, "", 0, false},
      {"MOD021KM.A2026350.0300.061.2026351000000.hd", false, "", 0, false},
  };
  for (const NameCase& c : cases) {
    std::string id;
    int place = -1;
    bool archive = false;
    ASSERT_EQ(quel::cli::ParseGranuleFileName(c.name, &id, &place, &archive), c.granuleFile)
        << c.name;
    if (!c.granuleFile) continue;
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(place, c.place) << c.name;
    EXPECT_EQ(archive, c.archive) << c.name;
  }
}

class ArchiveNamedGranules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kQuelmodis)) GTEST_SKIP() << "quelmodis is not built";
    const quel_test::ProgramRun made =
        quel_test::RunProgram({kQuelmodis, "sample", dir_.file("A2026350_0300")});
    ASSERT_EQ(made.status, 0) << made.output;
  }
  std::string Sample(int place) const {
    return dir_.file("A2026350_0300/A2026350_0300.") + kKinds[place] + ".hdf";
  }
  // The sample's four files copied under archive names of `platform` ("MOD", "MYD") and `time`.
  void CopyAsArchive(const std::string& folder, const std::string& platform,
                     const std::string& time, int places = 4) const {
    const char* const kinds[4] = {"021KM", "02HKM", "02QKM", "03"};
    fs::create_directories(folder);
    for (int place = 0; place < places; ++place) {
      fs::copy_file(Sample(place), folder + "/" + platform + kinds[place] + ".A2026350." + time +
                                       ".061.2026351000000.hdf");
    }
  }
  quel_test::ProgramRun Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{kQuelmodis};
    argv.insert(argv.end(), args.begin(), args.end());
    return quel_test::RunProgram(
        argv, {{"QUEL_TEMP_DIR", dir_.path()}, {"QUEL_PROGRAM_DIR", dir_.file("program")}});
  }
  quel_test::TempDir dir_;
};

// Terra and Aqua granules in one folder, and an incomplete one: listed apart, the incomplete
// one said; grid without --granule names both and grids nothing.
TEST_F(ArchiveNamedGranules, SeveralInOneFolderAreListedAndChosenByName) {
  const std::string mixed = dir_.file("mixed");
  CopyAsArchive(mixed, "MOD", "0300");
  CopyAsArchive(mixed, "MYD", "0450");
  CopyAsArchive(mixed, "MOD", "0310", 3);  // no geolocation file

  const quel_test::ProgramRun listed = Run({"granules", dir_.path(), "--json"});
  ASSERT_EQ(listed.status, 0) << listed.output;
  for (const char* id : {"\"A2026350_0300\"", "\"MOD_A2026350_0300\"", "\"MYD_A2026350_0450\""}) {
    EXPECT_NE(listed.output.find("\"id\": " + std::string(id)), std::string::npos)
        << id << " in\n" << listed.output;
  }
  EXPECT_EQ(listed.output.find("\"id\": \"MOD_A2026350_0310\""), std::string::npos);
  EXPECT_NE(listed.output.find("MOD_A2026350_0310 in " + mixed + " is incomplete: no MOD03"),
            std::string::npos)
      << listed.output;

  const quel_test::ProgramRun unchosen = Run({"grid", mixed, dir_.file("none")});
  EXPECT_EQ(unchosen.status, 1);
  EXPECT_NE(unchosen.output.find("holds 2 granules (MOD_A2026350_0300, MYD_A2026350_0450); "
                                 "choose one with --granule"),
            std::string::npos)
      << unchosen.output;
  EXPECT_FALSE(fs::exists(dir_.file("none/MOD_A2026350_0300.PRJ1KM.tif")));
}

// The Aqua granule chosen from the mixed folder grids to the same cells as the sample under
// its own names, named after the granule; the links shown to the library are gone afterwards.
TEST_F(ArchiveNamedGranules, GridAndBatchOfAnArchiveNamedGranuleMatchTheSample) {
  const std::string mixed = dir_.file("mixed");
  CopyAsArchive(mixed, "MOD", "0300");
  CopyAsArchive(mixed, "MYD", "0450");
  const std::vector<std::string> onlyNdvi = {"--steps", "grid,ndvi", "--settings",
                                             dir_.file("batch.ini")};
  ASSERT_TRUE(quel_test::WriteFileBytes(dir_.file("batch.ini"),
                                        "[Work Flow Process Resolution]\nNDVI Resolution=100\n"
                                        "[NDVI Process Setting]\nMaskCloudWater=0\nOutType=6\n"
                                        "StretchMethod=(I2-I1)/(I2+I1)\n"
                                        "StretchMethod2=(I2-I1)/(I2+I1)\n"));

  const quel_test::ProgramRun plain = Run({"grid", dir_.file("A2026350_0300"), dir_.file("p")});
  ASSERT_EQ(plain.status, 0) << plain.output;
  const quel_test::ProgramRun aqua =
      Run({"grid", mixed, dir_.file("a"), "--granule", "MYD_A2026350_0450"});
  ASSERT_EQ(aqua.status, 0) << aqua.output;
  for (const char* res : {"1KM", "HKM", "QKM"}) {
    const std::string want = quel_test::ReadFileBytes(dir_.file("p/A2026350_0300.PRJ") + res + ".tif");
    ASSERT_FALSE(want.empty()) << res;
    EXPECT_EQ(quel_test::ReadFileBytes(dir_.file("a/MYD_A2026350_0450.PRJ") + res + ".tif"), want)
        << res;
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    if (entry.path().filename().string().rfind("quelmodis-granule-", 0) == 0) {
      left.push_back(entry.path());
    }
  }
  EXPECT_TRUE(left.empty()) << left.front();

  // The batch's log is pointed beside the granule's own folder, not at the links shown to the
  // library.
  fs::create_directories(dir_.file("program"));
  ASSERT_TRUE(quel_test::WriteFileBytes(dir_.file("program/log4cxx.properties"),
                                        "log4j.appender.F1.File = elsewhere.log\n"));
  std::vector<std::string> batch = {"batch", mixed, dir_.file("b"), "--granule",
                                    "MOD_A2026350_0300"};
  batch.insert(batch.end(), onlyNdvi.begin(), onlyNdvi.end());
  const quel_test::ProgramRun batched = Run(batch);
  ASSERT_EQ(batched.status, 0) << batched.output;
  EXPECT_TRUE(fs::exists(dir_.file("b/PRJ/MOD_A2026350_0300.PRJ1KM.tif")));
  EXPECT_TRUE(fs::exists(dir_.file("b/NDVI/MOD_A2026350_0300.NDVI1KM.tif")))
      << batched.output;
  EXPECT_FALSE(fs::exists(dir_.file("b/MOD_A2026350_0300_BATCH")));
  EXPECT_EQ(quel_test::ReadFileBytes(dir_.file("program/log4cxx.properties")),
            "log4j.appender.F1.File = " + dir_.path() + "/ModisBatchProc.log\n");
}

}  // namespace
