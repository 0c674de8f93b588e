// The command-line conventions of quelmodis as a user meets them: an existing output is kept
// unless --overwrite; --co, --driver COG, --overviews, --config, -q and --version; usage errors
// with exit status 2. Outputs are inspected with gdalinfo, as a GIS user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quelRasterData.h"
#include "quelSystem.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

const std::string kBin = std::string(QUEL_BINARY_DIR) + "/bin/";
const std::string kMarker = "an earlier output\n";

quel_test::ProgramRun RunTool(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return quel_test::RunProgram(argv);
}

class OutputConventions : public ::testing::Test {
 protected:
  void SetUp() override {
    // 4 UInt16 bands of 3 x 2 cells, band b holding 100 b; and one band of 600 x 600.
    ASSERT_TRUE(quel_test::WriteRasterFile(dir.file("a.tif"), quel_test::Grid{0, 0, 0, 0, 3, 2},
                                           QVRS_UInt16, {{100}, {200}, {300}, {400}}));
    ASSERT_TRUE(quel_test::WriteRasterFile(dir.file("big.tif"),
                                           quel_test::Grid::UnitCells(600, 600), QVRS_Byte,
                                           {quel_test::Plane(600, 600, [](int c, int r) {
                                              return (c + r) % 250;
                                            })}));
    // A granule (names only: the refusals come before anything is read) and an output folder
    // holding its gridded image and a filed NDVI product.
    ASSERT_TRUE(quel::MakeFolders(dir.file("granule")));
    for (const char* name : {"G.MOD021KM.hdf", "G.MOD02HKM.hdf", "G.MOD02QKM.hdf", "G.MOD03.hdf"}) {
      ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("granule/") + name, ""));
    }
    ASSERT_TRUE(quel::MakeFolders(dir.file("out/NDVI")));
    ASSERT_TRUE(quel::MakeFolders(dir.file("out/PRJ")));
    ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("out/PRJ/G.PRJ1KM.tif"), kMarker));
    ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("out/G.PRJ1KM.tif"), kMarker));
    ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("out/NDVI/G.NDVI1KM.tif"), kMarker));
    ASSERT_TRUE(quel_test::WriteFileBytes(dir.file("out/NDVI/H.NDVI1KM.tif"), kMarker));
  }
  // A (the small raster), B (the large one), O (the output), I (the granule folder), D (the
  // output folder), S (a settings file) become paths of the test folder.
  std::vector<std::string> Expand(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (const std::string& a : args) {
      out.push_back(a == "A"   ? dir.file("a.tif")
                    : a == "B" ? dir.file("big.tif")
                    : a == "O" ? dir.file("o.tif")
                    : a == "I" ? dir.file("granule")
                    : a == "D" ? dir.file("out")
                    : a == "S" ? dir.file("a.tif")
                    : a == "A:1" ? dir.file("a.tif") + ":1"
                    : a == "B:1" ? dir.file("big.tif") + ":1"
                               : a);
    }
    return out;
  }
  quel_test::ProgramRun Quelmodis(const std::vector<std::string>& args) const {
    return RunTool(kBin + "quelmodis", Expand(args));
  }
  std::string GdalInfo(const std::string& path) const {
    return RunTool("/usr/bin/env", {"gdalinfo", path}).output;
  }
  quel_test::TempDir dir;
};

// An output that exists is kept, with a message naming it, unless --overwrite.
TEST_F(OutputConventions, AnExistingOutputIsKeptUnlessOverwrite) {
  struct Case {
    std::vector<std::string> args;
    std::string kept;  // the file that must keep its bytes ("" when it may be replaced)
    int status;        // -1: anything but the refusal
    std::string says;
  };
  const std::string o = dir.file("o.tif");
  const Case cases[] = {
      {{"ndvi", "A", "O"}, o, 1, "OUT exists already: " + o + " (--overwrite replaces it)"},
      {{"calc", "--formula", "I1", "--input", "A:1", "O"}, o, 1, "exists already"},
      {{"composite", "O", "A", "A"}, o, 1, "exists already"},
      {{"lst2", "A", "O"}, o, 1, "exists already"},
      {{"ndvi", "A", "O", "--overwrite"}, "", 0, "ndvi written to " + o},
      {{"calc", "--formula", "I1", "--input", "A:1", "O", "--overwrite"}, "", 0, "calc written"},
      // grid: the granule's gridded images in OUTPUT_DIR.
      {{"grid", "I", "D", "--window", "100,30,110,40"},
       dir.file("out/G.PRJ1KM.tif"),
       1,
       "has gridded images of this granule: " + dir.file("out/G.PRJ1KM.tif")},
      {{"grid", "I", "D", "--window", "100,30,110,40", "--overwrite"}, "", -1, "exists"},
      // batch: the granule's products filed by an earlier run, for the steps that file them.
      {{"batch", "I", "D", "--settings", "S", "--steps", "grid,ndvi"},
       dir.file("out/NDVI/G.NDVI1KM.tif"),
       1,
       "has products of this granule: " + dir.file("out/PRJ/G.PRJ1KM.tif") + " and " +
           dir.file("out/NDVI/G.NDVI1KM.tif") + " (--overwrite replaces them)"},
      {{"batch", "I", "D", "--settings", "S", "--steps", "ndwi"}, "", -1, "has products"},
      {{"batch", "I", "D", "--settings", "S", "--steps", "ndvi", "--overwrite"}, "", -1,
       "has products"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(quel_test::WriteFileBytes(o, kMarker));
    const quel_test::ProgramRun run = Quelmodis(c.args);
    const std::string what = c.args[0] + " " + c.args.back() + ": " + run.output;
    if (c.status >= 0) {
      EXPECT_EQ(run.status, c.status) << what;
      EXPECT_NE(run.output.find(c.says), std::string::npos) << what;
    } else {
      EXPECT_EQ(run.output.find(c.says), std::string::npos) << what;
    }
    if (!c.kept.empty()) {
      EXPECT_EQ(quel_test::ReadFileBytes(c.kept), kMarker) << what;
    }
    if (c.status == 0) {
      EXPECT_NE(quel_test::ReadFileBytes(o), kMarker) << what;
    }
  }
  // An output that is an input stays refused with --overwrite.
  const quel_test::ProgramRun same = Quelmodis({"ndvi", "A", "A", "--overwrite"});
  EXPECT_EQ(same.status, 1) << same.output;
  EXPECT_NE(same.output.find("is the input"), std::string::npos) << same.output;
}

// --co reaches the driver, or is refused with the driver's reason before anything is written;
// COG and --overviews shape the file as gdalinfo shows it; --config sets GDAL's options.
TEST_F(OutputConventions, CreationOptionsDriversAndOverviews) {
  struct Case {
    std::vector<std::string> options;  // after "calc --formula I1 --input B:1 O"
    int status;
    std::vector<std::string> says;     // in gdalinfo's output on success, else in the run's
    std::vector<std::string> notSaid;  // in gdalinfo's output
    bool ovrFile;                      // overviews in o.tif.ovr beside the raster
  };
  const Case cases[] = {
      {{"--co", "COMPRESS=LZW", "--co", "PREDICTOR=2"},
       0,
       {"COMPRESSION=LZW", "Block=256x256"},
       {"Overviews", "LAYOUT=COG"},
       false},
      {{"--co", "TILED=NO"}, 0, {"Block=600x"}, {"Overviews"}, false},
      {{"--co", "COMPRESS=FOO"},
       1,
       {"--co refused by the GTiff driver: 'FOO' is an unexpected value"},
       {},
       false},
      {{"--co", "BOGUS=1"}, 1, {"does not support creation option BOGUS"}, {}, false},
      {{"--co", "COMPRESS"}, 1, {"a creation option is NAME=VALUE: COMPRESS"}, {}, false},
      {{"--driver", "HFA", "--co", "COMPRESSED=YES"}, 0, {"Driver: HFA"}, {}, false},
      {{"--driver", "cog"}, 0, {"LAYOUT=COG", "Overviews: 300x300"}, {}, false},
      {{"--driver", "COG", "--co", "COMPRESS=DEFLATE", "--co", "OVERVIEWS=NONE"},
       0,
       {"LAYOUT=COG", "COMPRESSION=DEFLATE"},
       {"Overviews"},
       false},
      {{"--driver", "COG", "--co", "TILED=YES"}, 1, {"refused by the COG driver"}, {}, false},
      {{"--driver", "COG", "--overviews"}, 1, {"a COG has overviews of its own"}, {}, false},
      // Halvings down to under 256 cells: 300 and 150.
      {{"--overviews"}, 0, {"Overviews: 300x300, 150x150\n"}, {}, false},
      {{"--overviews", "--config", "TIFF_USE_OVR", "YES"}, 0, {"Overviews: 300x300"}, {}, true},
  };
  const std::string o = dir.file("o.tif");
  for (const Case& c : cases) {
    std::vector<std::string> args{"calc", "--formula", "I1", "--input", "B:1", "O", "--overwrite"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    quel::RemoveFolderTree(o + ".ovr");
    const quel_test::ProgramRun run = Quelmodis(args);
    std::string what;
    for (const std::string& a : c.options) what += a + " ";
    ASSERT_EQ(run.status, c.status) << what << ": " << run.output;
    const std::string seen = c.status == 0 ? GdalInfo(o) : run.output;
    for (const std::string& text : c.says) {
      EXPECT_NE(seen.find(text), std::string::npos) << what << ": " << seen;
    }
    for (const std::string& text : c.notSaid) {
      EXPECT_EQ(seen.find(text), std::string::npos) << what << ": " << seen;
    }
    EXPECT_FALSE(quel_test::FileExists(o + ".part.tif")) << what;  // the COG's scratch
    EXPECT_EQ(quel_test::FileExists(o + ".ovr"), c.ovrFile) << what;
    if (c.status != 0) {
      EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << what << ": " << run.output;
    }
  }
}

// Usage errors exit with 2 and say in plain words what is wrong; the usage names quelmodis.
TEST_F(OutputConventions, UsageErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"ndvj", "A", "O"}, 2, "unknown command 'ndvj'"},
      {{"ndvi"}, 2, "quelmodis ndvi: SRC is required"},
      {{"ndvi", "A", "O", "--no-such-option"}, 2, "--no-such-option"},
      {{"ndvi", "A", "O", "--config", "GDAL_CACHEMAX"}, 2, "--config: needs a KEY and a VALUE"},
      {{"grid", "I", "O", "--window", "1,2,3,4", "--resolution", "1000m"},
       2,
       "quelmodis grid: --resolution: 1000m is not one of 1km, 500m, 250m or all"},
      {{"composite", "O", "A", "--method", "median"}, 2, "median is not one of mean, max or min"},
      {{"ndvi", "--help"}, 0, "Usage: quelmodis ndvi [OPTIONS] SRC OUT"},
      {{"--help"}, 0, "Usage: quelmodis [OPTIONS] SUBCOMMAND"},
      {{"--version"}, 0, std::string("quelmodis ") + QUEL_VERSION + "\n"},
      // One SRC:band per --input: OUT after it is OUT.
      {{"calc", "--formula", "I1", "--input", "A:1", "O", "--type", "float32", "--overwrite"},
       0,
       "calc written"},
  };
  for (const Case& c : cases) {
    const quel_test::ProgramRun run = Quelmodis(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args[0] << ": " << run.output;
    EXPECT_EQ(run.output.find(QUEL_BINARY_DIR), std::string::npos) << run.output;
  }
  const quel_test::ProgramRun version = RunTool(kBin + "swath2grid", {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, std::string("swath2grid ") + QUEL_VERSION + "\n");
}

// -q, before or after the subcommand: nothing printed on success, failures still said.
TEST_F(OutputConventions, QuietPrintsOnlyFailures) {
  const std::vector<std::string> quiet[] = {{"-q", "ndvi", "A", "O"},
                                            {"ndvi", "A", "O", "--quiet", "--overwrite"}};
  for (const std::vector<std::string>& args : quiet) {
    const quel_test::ProgramRun run = Quelmodis(args);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(quel_test::FileExists(dir.file("o.tif")));
  }
  const quel_test::ProgramRun refused = Quelmodis({"-q", "ndvi", "A", "O"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("exists already"), std::string::npos) << refused.output;
}

}  // namespace
