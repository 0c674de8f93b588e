/*
 * Checks small path, settings and caption helpers against fixed expected values: the raster driver
 * chosen from a file's extension and the way back, the INI path and sample folder built from
 * environment variables, caption conversion, and the probe for an existing raster. Tests that
 * change variables do so through an EnvGuard, and the raster test keeps its files in a TempDir.
 * Refused inputs count as much as accepted ones, so several tests also check what must stay
 * unchanged after a refusal.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "frame/install_folders.h"
#include "quelModisProduction.h"
#include "quelRasterData.h"
#include "support/env_guard.h"
#include "support/raster_files.h"
#include "support/temp_dir.h"

namespace {

using quel_test::EnvGuard;
using quel_test::TempDir;

TEST(GetOutImgFormate, DriverFromTheLastDotOfThePath) {
  struct Case {
    const char* path;
    const char* driver;
  } cases[] = {
      {"/data/ndvi.tif", "GTiff"},
      {"/data/NDVI.TIF", ""},  // case-sensitive
      {"/data/lst.img", "HFA"},
      {"/data/a.b.msi", "VELDORMSI"},
      {"/data/x.img/noextension", ""},  // the only dot is in a folder name
      {"/data/x.tiff", ""},
      {".tif", "GTiff"},
      {"tif", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(GetOutImgFormate(c.path), c.driver) << (c.path ? c.path : "(null)");
}

// Matching is exact: "gtiff" differs only in case and gives an empty string, as does "ENVI". The
// result must not be null, which EXPECT_STREQ tells apart from "".
TEST(OutputExtensionForDriver, ReverseOfTheFormatTable) {
  EXPECT_STREQ(quel::OutputExtensionForDriver("HFA"), ".img");
  EXPECT_STREQ(quel::OutputExtensionForDriver("VELDORMSI"), ".msi");
  EXPECT_STREQ(quel::OutputExtensionForDriver("GTiff"), ".tif");
  EXPECT_STREQ(quel::OutputExtensionForDriver("gtiff"), "");
  EXPECT_STREQ(quel::OutputExtensionForDriver("ENVI"), "");
}

TEST(GetIniEnv, WritesFolderSlashNameWithinTheBuffer) {
  EnvGuard env;
  char out[300];
  env.Set("QUEL_INI_DIR", "/cfg");
  ASSERT_EQ(GetIniEnv("x.ini", out), 0);
  EXPECT_STREQ(out, "/cfg/x.ini");

  // 260 bytes with the NUL fit; one more does not, and the buffer is left as it was.
  const std::string folder = "/" + std::string(250, 'c');
  env.Set("QUEL_INI_DIR", folder);
  // The folder is 251 characters, so the name gets 259 - 251 - 1 = 7: folder, slash and name make
  // 259, and the NUL is byte 260.
  const std::string fits(259 - folder.size() - 1, 'n');
  ASSERT_EQ(GetIniEnv(fits.c_str(), out), 0);
  EXPECT_EQ(std::strlen(out), 259u);
  // The fill makes a stray write visible: the first byte must still be Z after this refusal and
  // after the later ones.
  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(GetIniEnv((fits + "n").c_str(), out), -1);
  EXPECT_EQ(out[0], 'Z');

  EXPECT_EQ(GetIniEnv(nullptr, out), -1);
  EXPECT_EQ(GetIniEnv("x.ini", nullptr), -1);
  // No INI folder: neither the variable nor a program folder that fits.
  env.Clear("QUEL_INI_DIR");
  env.Set("QUEL_PROGRAM_DIR", "/" + std::string(300, 'p'));
  EXPECT_EQ(GetIniEnv("x.ini", out), -1);
  EXPECT_EQ(out[0], 'Z');
}

TEST(SampleDir, TokenAtTheStartBecomesTheSampleFolder) {
  EnvGuard env;
  env.Set("QUEL_PROGRAM_DIR", "/opt/suite/program");
  env.Set("QUEL_TEMP_DIR", "/tmp");
  struct Case {
    const char* value;
    const char* resolved;
  } cases[] = {
      {"[$SampleDir]/LandCover.img", "/opt/suite/Sample/LandCover.img"},
      {"[$SampleDir]", "/opt/suite/Sample"},
      {"/data/[$SampleDir]/x.img", "/data/[$SampleDir]/x.img"},
      {"[$sampledir]/x.img", "[$sampledir]/x.img"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(quel::ResolveSampleDir(c.value), c.resolved) << c.value;
  // Without a directory record the value stays as it is.
  env.Set("QUEL_PROGRAM_DIR", "/" + std::string(300, 'p'));
  EXPECT_EQ(quel::ResolveSampleDir("[$SampleDir]/x.img"), "[$SampleDir]/x.img");
}

TEST(Caption, GbkBytesKeptForTheProcess) {
  const char* first = quel::Caption(u8"NDVI运算...");
  EXPECT_STREQ(first, "NDVI\xD4\xCB\xCB\xE3...");
  // EXPECT_EQ on two char pointers compares addresses, so the second call must return the same
  // stored text, not an equal copy.
  EXPECT_EQ(quel::Caption(u8"NDVI运算..."), first);
  EXPECT_STREQ(quel::Caption("plain"), "plain");
}

// The entries include ".", ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything.
int OpenFileCount() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

TEST(MakeSureImgIsExist, OpensAndClosesWithoutCreating) {
  TempDir dir;
  const std::string raster = dir.file("r.tif");
  ASSERT_TRUE(
      quel_test::WriteRasterFile(raster, quel_test::Grid{0, 0, 0, 0, 4, 3}, QVRS_Byte, {{0}}));
  quel_test::WriteFileBytes(dir.file("text.tif"), "not a raster");

  const int before = OpenFileCount();
  EXPECT_EQ(MakeSureImgIsExist(raster.c_str()), 1);
  EXPECT_EQ(MakeSureImgIsExist(dir.file("text.tif").c_str()), 0);
  EXPECT_EQ(MakeSureImgIsExist(dir.file("missing.tif").c_str()), 0);
  EXPECT_EQ(MakeSureImgIsExist(""), 0);
  EXPECT_EQ(MakeSureImgIsExist(nullptr), 0);
  EXPECT_EQ(OpenFileCount(), before);  // nothing left open
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.tif")));
}

}  // namespace
