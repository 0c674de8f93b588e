// The output choices a front end makes for the rasters the library writes: creation options for
// every raster created next, their check against a driver, the cloud-optimized copy, overviews.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tests/raster/raster_fixture.h"

using namespace raster_test;

namespace {

// A 512 x 512 Byte raster of zeros, closed; its size on disk.
long WriteZeros(const std::string& path) {
  void* ds = Create("GTiff", path, 512, 512, 1, QVRS_Byte);
  if (!ds || qvRSClose(ds) != 0) return -1;
  return static_cast<long>(quel_test::ReadFileBytes(path).size());
}

// Options set once apply to every raster created after, until cleared; a bad list changes
// nothing.
TEST(CreationOptions, ApplyToTheRastersCreatedNextUntilCleared) {
  quel_test::TempDir dir;
  const long plain = WriteZeros(dir.file("plain.tif"));
  const char* deflate[] = {"COMPRESS=DEFLATE", nullptr};
  ASSERT_EQ(qvRSSetCreationOptions(deflate), 0);
  const long compressed = WriteZeros(dir.file("deflate.tif"));
  const char* bad[] = {"COMPRESS=NONE", "NOVALUE", nullptr};
  EXPECT_NE(qvRSSetCreationOptions(bad), 0);
  EXPECT_NE(std::string(qvRSGetLastErrorMsg()).find("NOVALUE"), std::string::npos);
  const long stillCompressed = WriteZeros(dir.file("still.tif"));
  ASSERT_EQ(qvRSSetCreationOptions(nullptr), 0);
  const long again = WriteZeros(dir.file("again.tif"));
  EXPECT_GT(plain, 200000);
  EXPECT_LT(compressed, plain / 10);
  EXPECT_LT(stillCompressed, plain / 10);
  EXPECT_EQ(again, plain);
}

TEST(CreationOptions, CheckedAgainstTheDriversList) {
  struct Case {
    const char* driver;
    std::vector<const char*> options;
    bool valid;
    const char* says;
  };
  const Case cases[] = {
      {"GTiff", {"COMPRESS=LZW", "TILED=YES"}, true, ""},
      {"gtiff", {"COMPRESS=LZW"}, true, ""},
      {"COG", {"COMPRESS=DEFLATE", "OVERVIEWS=NONE"}, true, ""},
      {"VELDORMSI", {"INTERLEAVE=BSQ"}, true, ""},
      {"GTiff", {"COMPRESS=FOO"}, false, "FOO"},
      {"GTiff", {"NOSUCH=1"}, false, "NOSUCH"},
      {"HFA", {"COMPRESS"}, false, "NAME=VALUE"},
      {"PNGX", {"A=1"}, false, "unknown raster driver"},
      {nullptr, {}, false, "unknown raster driver"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> list = c.options;
    list.push_back(nullptr);
    const std::string what = c.driver ? c.driver : "(null)";
    EXPECT_EQ(qvRSValidateCreationOptions(c.driver, list.data()) == 0, c.valid) << what;
    if (!c.valid) {
      EXPECT_NE(std::string(qvRSGetLastErrorMsg()).find(c.says), std::string::npos)
          << what << ": " << qvRSGetLastErrorMsg();
    }
  }
}

TEST(FinishingSteps, CopyAsCogBuildOverviewsAndDelete) {
  quel_test::TempDir dir;
  ASSERT_GT(WriteZeros(dir.file("a.tif")), 0);
  EXPECT_EQ(qvRSCopyAsCOG(dir.file("a.tif").c_str(), dir.file("c.tif").c_str(), nullptr), 0);
  void* cog = qvRSOpen(dir.file("c.tif").c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(cog, nullptr);
  EXPECT_EQ(qvRSGetRasterXSize(cog), 512);
  qvRSClose(cog);
  // 512 -> 256 -> 128: two levels; a raster under 256 cells a side needs none.
  EXPECT_EQ(qvRSBuildOverviews(dir.file("a.tif").c_str()), 2);
  void* small = Create("GTiff", dir.file("s.tif"), 200, 300, 1, QVRS_Byte);
  ASSERT_EQ(qvRSClose(small), 0);
  EXPECT_EQ(qvRSBuildOverviews(dir.file("s.tif").c_str()), 0);
  EXPECT_EQ(qvRSRemoveRaster(dir.file("a.tif").c_str()), 0);
  EXPECT_FALSE(quel_test::FileExists(dir.file("a.tif")));

  // Bad input: the failure result and a reason.
  const std::string missing = dir.file("missing.tif");
  EXPECT_NE(qvRSCopyAsCOG(missing.c_str(), dir.file("d.tif").c_str(), nullptr), 0);
  EXPECT_FALSE(quel_test::FileExists(dir.file("d.tif")));
  EXPECT_NE(qvRSCopyAsCOG(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(qvRSBuildOverviews(missing.c_str()), -1);
  EXPECT_EQ(qvRSBuildOverviews(nullptr), -1);
  EXPECT_NE(qvRSRemoveRaster(nullptr), 0);
  EXPECT_NE(qvRSSetConfigOption(nullptr, "x"), 0);
  EXPECT_NE(qvRSSetConfigOption("", "x"), 0);
  EXPECT_EQ(qvRSSetConfigOption("QUEL_TEST_OPTION", "1"), 0);
  EXPECT_EQ(qvRSSetConfigOption("QUEL_TEST_OPTION", nullptr), 0);
}

}  // namespace
