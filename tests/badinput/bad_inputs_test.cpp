// Bad inputs through the programs: broken GeoTIFF and HDF4 files (empty, cut short, bits
// flipped) and abusive arguments (huge and negative numbers, empty texts, bytes that are not
// UTF-8, paths too long for the system). Whatever the input, a program of ours must end by
// itself within its time, never by a signal or a sanitizer report, and a refusal is a non-zero
// exit with a message that says what was wrong.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "badinput/corrupt_files.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Ends in a slash because program names are appended to it directly.
const std::string kBin = std::string(QUEL_BINARY_DIR) + "/bin/";
constexpr double kTimeLimitSeconds = 20;
const std::string kBase = "A2026350_0300";  // the sample granule's base name

// Each value answers two questions that the test asks separately: must the exit be non-zero, and
// must the output be exactly one line.
enum class Expect {
  kOneLineRefusal,  // non-zero exit and one line that says why
  kRefusal,         // non-zero exit, several lines (grid's and batch's reports, a usage hint)
  kOneLineEither,   // the input may still be usable (bits flipped in data): a clean exit, one line
  kEither,          // the same, with a report of several lines
};

// An aggregate, so the table can list cases in braces and leave out the last field when a one-line
// refusal is expected.
struct BadInput {
  const char* name;
  std::vector<std::string> argv;  // argv[0] a program of the build; "@/" the fixture's folder
  const char* says;               // what a refusal must say ("" when only the exit is checked)
  Expect expect = Expect::kOneLineRefusal;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInput; without it a failure would print the raw bytes of the struct.
void PrintTo(const BadInput& c, std::ostream* out) { *out << c.name; }

// Builds the overlong arguments: Repeat("1,", 16) + "1" is a list of 17 values, and Repeat("d/",
// 2500) is a path of 5000 characters.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// One folder of inputs for the whole suite: a valid raster and granule and their broken copies.
class BadInputs : public ::testing::TestWithParam<BadInput> {
 public:
  // Runs once before the first case. The cases share this folder and reuse output names such as
  // o.tif, so one may find what an earlier one left. An ASSERT that fails here leaves the rest of
  // the inputs unmade.
  static void SetUpTestSuite() {
    dir_ = new quel_test::TempDir;
    const std::string d = dir_->path() + "/";
    // 38 bands, so every product finds its default bands; 1-based band b holds 100 + b.
    quel_test::Planes bands;
    for (int b = 1; b <= 38; ++b) bands.push_back({100.0 + b});
    // Eight columns by six rows; the land cover below must have the same size.
    const quel_test::Grid grid{100.0, 40.0, 0.01, 0.01, 8, 6};
    // Pixel-interleaved: a copy cut short loses part of every band, not only the last ones.
    ASSERT_TRUE(quel_test::WriteRasterFile(d + "good.tif", grid, QVRS_UInt16, bands,
                                           {"GTiff", {"INTERLEAVE=PIXEL"}}));
    // Classes run from 1 to 6, matching the columns c1 to c6 of the table below: column 7, row 5
    // gives 1 + 12 % 6 = 1.
    ASSERT_TRUE(quel_test::WriteRasterFile(
        d + "landcover.tif", grid, QVRS_Byte,
        {quel_test::Plane(8, 6, [](int c, int r) { return 1 + (c + r) % 6; })}));
    std::string table = "NDVI c1 c2 c3 c4 c5 c6\n";
    for (int row = 0; row < 20; ++row) table += std::to_string(row) + " 1 2 3 4 5 6\n";
    ASSERT_TRUE(quel_test::WriteFileBytes(d + "lut.txt", table));
    ASSERT_TRUE(quel_test::WriteFileBytes(d + "zero.tif", ""));
    // Measured after writing, so the cut falls at half of the file whatever size the raster driver
    // produced.
    const std::size_t tifSize = quel_test::ReadFileBytes(d + "good.tif").size();
    ASSERT_TRUE(quel_test::WriteTruncatedCopy(d + "good.tif", d + "cut.tif", tifSize / 2));
    // A classic TIFF header is 8 bytes long and ends with the offset of the first directory, so
    // this copy points at a directory that is not there.
    ASSERT_TRUE(quel_test::WriteTruncatedCopy(d + "good.tif", d + "header.tif", 8));
    // The range starts at 0, so bytes 0, 3 and 6 of the header are hit as well as the directory
    // and the pixels.
    ASSERT_TRUE(quel_test::WriteFlippedCopy(d + "good.tif", d + "flipped.tif", 0, tifSize, 3));
    ASSERT_TRUE(quel_test::WriteFileBytes(d + "text.tif", "II*\0 not really a TIFF\n"));

    // Allowed 60 seconds, three times the limit of a case, since all granule cases depend on this
    // one run.
    const quel_test::ProgramRun sample =
        quel_test::RunProgram({kBin + "quelmodis", "sample", d + "granule"}, {}, {}, 60);
    ASSERT_EQ(sample.status, 0) << sample.output;
    // Granules with one file broken, the others intact.
    const std::string km = "/" + kBase + ".MOD021KM.hdf";
    const std::string geo = "/" + kBase + ".MOD03.hdf";
    const std::size_t kmSize = quel_test::ReadFileBytes(d + "granule" + km).size();
    // The whole granule is copied first and one file in each copy is overwritten afterwards; the
    // other way round, cp would find the target folder already there.
    for (const char* name : {"g_zero", "g_cut", "g_flipped"}) {
      const quel_test::ProgramRun copy =
          quel_test::RunProgram({"/bin/cp", "-r", d + "granule", d + name});
      ASSERT_EQ(copy.status, 0) << copy.output;
    }
    ASSERT_TRUE(quel_test::WriteFileBytes(d + "g_zero" + km, ""));
    // The broken bytes are taken from the intact granule, not from the copy, so the result does
    // not depend on what the copy holds at that moment.
    ASSERT_TRUE(quel_test::WriteTruncatedCopy(d + "granule" + km, d + "g_cut" + km, kmSize / 3));
    // The geolocation file's descriptor blocks and the first of its data.
    ASSERT_TRUE(quel_test::WriteFlippedCopy(d + "granule" + geo, d + "g_flipped" + geo, 0, 4096, 5));

    // The two finer resolutions are switched off by name, because ReadSwathSettings takes a
    // missing OUT as on. With only 1KM left, a broken 1KM file means that nothing can be gridded.
    ASSERT_TRUE(quel_test::WriteFileBytes(
        d + "1km.ini",
        "[1KM_PRODUCTION_SETTING]\nOUT=1\n[HKM_PRODUCTION_SETTING]\nOUT=0\n"
        "[QKM_PRODUCTION_SETTING]\nOUT=0\n"));
    // Here the other sections are absent and so stay on: the broken 1KM file fails beside
    // resolutions that can succeed.
    ASSERT_TRUE(quel_test::WriteFileBytes(d + "all.ini", "[1KM_PRODUCTION_SETTING]\nOUT=1\n"));
  }
  // The pointer is cleared so that a repeated run of the suite starts from the same state as the
  // first.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

 protected:
  // Replaces "@/" anywhere in the argument, since swath2grid's options carry the path after an
  // equals sign, as in "-if=@/good.tif". It has to happen when a case runs: the table is built
  // before the folder exists.
  static std::string Expand(std::string arg) {
    for (std::size_t at = arg.find("@/"); at != std::string::npos; at = arg.find("@/", at))
      arg.replace(at, 2, dir_->path() + "/");
    return arg;
  }
  static quel_test::TempDir* dir_;
};
quel_test::TempDir* BadInputs::dir_ = nullptr;

// Expands the case's arguments, runs the program and then checks from the coarsest failure to the
// finest: an end within the time, a start at all, no signal, no sanitizer or exception text, and
// last the exit status and message the case asks for.
TEST_P(BadInputs, EndsCleanlyWithAMessage) {
  const BadInput& c = GetParam();
  std::vector<std::string> argv;
  for (const std::string& a : c.argv) argv.push_back(Expand(a));
  // A case's argv must hold at least the program name, which becomes a full path here.
  argv[0] = kBin + argv[0];
  // swath2grid is found on PATH by grid and batch.
  const char* path = std::getenv("PATH");
  // The build's own folder comes first on PATH, so its swath2grid is found before an installed
  // one. The fallback keeps the system folders reachable when PATH is unset.
  const quel_test::ProgramRun run = quel_test::RunProgram(
      argv, {{"PATH", kBin + ":" + (path ? path : "/usr/bin:/bin")}}, {}, kTimeLimitSeconds);

  // Fatal, because the status and output of a run that was stopped say nothing about how the
  // program would have ended.
  ASSERT_FALSE(run.timedOut) << "no end within " << kTimeLimitSeconds << " s:\n" << run.output;
  ASSERT_NE(run.status, -1) << "could not be started";
  // A status of 128 or more follows the shell convention for death by signal: 139 is 128 + 11, a
  // segmentation fault.
  EXPECT_LT(run.status, 128) << "ended by signal " << run.status - 128 << ":\n" << run.output;
  // The output is searched besides the status, because a sanitizer can report a problem and still
  // let the program go on or exit with an ordinary code.
  EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
  // The undefined behaviour sanitizer words its reports this way and by default continues after
  // them.
  EXPECT_EQ(run.output.find("runtime error:"), std::string::npos) << run.output;
  // The C++ runtime prints this when an exception leaves the program uncaught.
  EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << run.output;
  // The two "either" kinds accept success too, so nothing is asked of their status here.
  if (c.expect == Expect::kOneLineRefusal || c.expect == Expect::kRefusal) {
    EXPECT_NE(run.status, 0) << run.output;
  }
  if (c.expect == Expect::kOneLineRefusal || c.expect == Expect::kOneLineEither) {
    // Must stay fatal and come first: for empty output find gives npos and size() - 1 wraps round
    // to the same value, so the comparison below would pass.
    ASSERT_FALSE(run.output.empty()) << "ended without a word";
    // The first newline must also be the last character: "a\n" passes, while "a\nb\n" and a line
    // without its newline fail.
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "not one line:\n" << run.output;
  }
  // Applies to the "either" cases as well: once they refuse, they must say why. An empty expected
  // text is found at position 0, so such a case only needs some output.
  if (run.status != 0) {
    EXPECT_FALSE(run.output.empty()) << "refused without a word";
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
}


// Most broken-file cases expect the file's name or the failed command in the message. The numbers
// and lengths sit just past a limit: 4294967297 is 2^32 + 1 and would become band 1 if cut to 32
// bits, a name of 300 letters exceeds the usual 255 bytes, and 5000 characters exceed Linux's path
// limit of 4096. Cases naming a.hdf and b.hdf use files the fixture does not make; they expect the
// message to name the option, so arguments have to be checked before inputs are opened.
const BadInput kCases[] = {
    // ---- broken GeoTIFF files through the product commands ----
    {"NdviEmptyTif", {"quelmodis", "ndvi", "@/zero.tif", "@/o.tif"}, "zero.tif"},
    {"NdviCutTif", {"quelmodis", "ndvi", "@/cut.tif", "@/o.tif"}, "ndvi failed"},
    {"NdviHeaderOnlyTif", {"quelmodis", "ndvi", "@/header.tif", "@/o.tif"}, "header.tif"},
    {"NdviFlippedTif", {"quelmodis", "ndvi", "@/flipped.tif", "@/o.tif"}, "", Expect::kOneLineEither},
    {"NdviTextPosingAsTif", {"quelmodis", "ndvi", "@/text.tif", "@/o.tif"}, "text.tif"},
    {"Lst2CutTif", {"quelmodis", "lst2", "@/cut.tif", "@/o.tif"}, "lst2 failed"},
    {"Lst2FlippedTif", {"quelmodis", "lst2", "@/flipped.tif", "@/o.tif"}, "", Expect::kOneLineEither},
    {"LaiEmptyLandCover",
     {"quelmodis", "lai", "@/good.tif", "@/o.tif", "--table", "@/lut.txt", "--landcover", "@/zero.tif"},
     "zero.tif"},
    {"LaiCutImage",
     {"quelmodis", "lai", "@/cut.tif", "@/o.tif", "--table", "@/lut.txt", "--landcover",
      "@/landcover.tif"},
     "lai failed"},
    {"LaiTableIsARaster",
     {"quelmodis", "lai", "@/good.tif", "@/o.tif", "--table", "@/good.tif", "--landcover",
      "@/landcover.tif"},
     "look-up table"},
    {"CompositeOneInputEmpty", {"quelmodis", "composite", "@/o.tif", "@/good.tif", "@/zero.tif"}, "zero.tif"},
    {"CompositeCutInputs", {"quelmodis", "composite", "@/o.tif", "@/cut.tif", "@/cut.tif"}, "composite failed"},
    {"MaskProductEmpty", {"quelmodis", "mask", "@/zero.tif", "@/good.tif"}, "cannot open product"},
    {"MaskMaskCut", {"quelmodis", "mask", "@/good.tif", "@/cut.tif"}, "cannot read the mask",
     Expect::kOneLineRefusal},
    {"MaskFlipped", {"quelmodis", "mask", "@/flipped.tif", "@/good.tif"}, "", Expect::kOneLineEither},

    // ---- broken HDF4 granules through grid, batch and the gridding tool ----
    {"GridEmpty1kmFile", {"quelmodis", "grid", "@/g_zero", "@/out", "--settings", "@/1km.ini"}, "0 rasters",
     Expect::kRefusal},
    {"GridCut1kmFile", {"quelmodis", "grid", "@/g_cut", "@/out", "--settings", "@/1km.ini"}, "0 rasters",
     Expect::kRefusal},
    {"GridFlippedGeolocation",
     {"quelmodis", "grid", "@/g_flipped", "@/out", "--settings", "@/1km.ini"}, "", Expect::kEither},
    {"GridEmpty1kmFileBesideGoodOnes",
     {"quelmodis", "grid", "@/g_zero", "@/out", "--settings", "@/all.ini"}, "1KM",
     Expect::kRefusal},
    {"BatchEmpty1kmFile",
     {"quelmodis", "batch", "@/g_zero", "@/out", "--settings", "@/1km.ini", "--steps", "grid"}, "failures",
     Expect::kRefusal},
    {"BatchCut1kmFileBesideGoodOnes",
     {"quelmodis", "batch", "@/g_cut", "@/out", "--settings", "@/all.ini", "--steps", "grid"}, "1KM",
     Expect::kRefusal},
    {"Swath2gridEmptyInput",
     {"swath2grid", "-if=@/g_zero/" + kBase + ".MOD021KM.hdf", "-gf=@/granule/" + kBase + ".MOD03.hdf",
      "-sds=EV_1KM_RefSB", "-of=@/sg"}, "cannot open"},
    {"Swath2gridCutInput",
     {"swath2grid", "-if=@/g_cut/" + kBase + ".MOD021KM.hdf", "-gf=@/granule/" + kBase + ".MOD03.hdf",
      "-sds=EV_1KM_RefSB", "-of=@/sg"}, "swath2grid"},
    {"Swath2gridFlippedGeolocation",
     {"swath2grid", "-if=@/granule/" + kBase + ".MOD021KM.hdf", "-gf=@/g_flipped/" + kBase + ".MOD03.hdf",
      "-sds=EV_1KM_RefSB", "-of=@/sg"}, "swath2grid", Expect::kOneLineEither},
    {"Swath2gridGeoTiffAsInput",
     {"swath2grid", "-if=@/good.tif", "-gf=@/good.tif", "-sds=EV_1KM_RefSB", "-of=@/sg"}, "swath2grid"},

    // ---- abusive arguments ----
    {"HugeBandNumber", {"quelmodis", "ndvi", "@/good.tif", "@/o.tif", "--red", "99999999999999999999"}, "red"},
    {"NegativeBandNumber", {"quelmodis", "ndvi", "@/good.tif", "@/o.tif", "--nir", "-3"}, "band"},
    {"ZeroBandNumber", {"quelmodis", "lst2", "@/good.tif", "@/o.tif", "--b31", "0"}, "band"},
    {"NanWindow", {"quelmodis", "ndvi", "@/good.tif", "@/o.tif", "--window", "nan,nan,nan,nan"}, "window"},
    {"InvertedHugeWindow",
     {"quelmodis", "ndvi", "@/good.tif", "@/o.tif", "--window", "1e308,1e308,-1e308,-1e308"}, "window"},
    {"EmptySource", {"quelmodis", "ndvi", "", "@/o.tif"}, "cannot open raster  (no such file)"},
    {"EmptyOutput", {"quelmodis", "ndvi", "@/good.tif", ""}, "OUT"},
    {"EmptyType", {"quelmodis", "ndvi", "@/good.tif", "@/o.tif", "--type", ""}, "type"},
    {"NotUtf8Source", {"quelmodis", "ndvi", "@/\xff\xfe\x80.tif", "@/o.tif"}, "\xff\xfe\x80.tif"},
    {"NotUtf8Formula",
     {"quelmodis", "calc", "--formula", "I1\xff+I2", "--input", "@/good.tif:1", "--input",
      "@/good.tif:2", "@/o.tif"}, "cannot parse the formula at byte 2",
     Expect::kRefusal},
    {"HugeInputBand",
     {"quelmodis", "calc", "--formula", "I1", "--input", "@/good.tif:4294967297", "@/o.tif"}, "the band must be a whole number"},
    {"NameTooLong", {"quelmodis", "ndvi", "@/" + Repeat("n", 300) + ".tif", "@/o.tif"}, "cannot open raster"},
    {"PathTooLong", {"quelmodis", "ndvi", "@/good.tif", "@/" + Repeat("d/", 2500) + "o.tif"}, "folder of OUT does not exist"},
    {"CompositeNegativeLimit",
     {"quelmodis", "composite", "@/o.tif", "@/good.tif", "@/good.tif", "--max-water", "-1"}, "water",
     Expect::kOneLineEither},
    {"CompositeHugeScale",
     {"quelmodis", "composite", "@/o.tif", "@/good.tif", "--scale", "1e400"}, "scale",
     Expect::kOneLineEither},
    {"CompositeEmptyMethod", {"quelmodis", "composite", "@/o.tif", "@/good.tif", "--method", ""}, "method"},
    {"MaskHugeCode", {"quelmodis", "mask", "@/good.tif", "@/good.tif", "--codes", "99999999999"}, "codes"},
    {"GridHugeWindow",
     {"quelmodis", "grid", "@/granule", "@/out", "--window", "1e308", "-1e308", "1e308", "1e308"}, "window"},
    {"GridUnknownBand",
     {"quelmodis", "grid", "@/granule", "@/out", "--window", "100", "30", "110", "40", "--bands", "99"}, "99"},
    {"BatchEmptySteps",
     {"quelmodis", "batch", "@/granule", "@/out", "--settings", "@/1km.ini", "--steps", ""}, "failures",
     Expect::kRefusal},
    {"BatchUnknownStep",
     {"quelmodis", "batch", "@/granule", "@/out", "--settings", "@/1km.ini", "--steps", "grid,bogus"}, "bogus"},
    {"ParamFileIsDevZero",
     {"quelmodis", "ndvi", "@/good.tif", "@/o.tif", "--param-file", "/dev/zero"}, "/dev/zero",
     Expect::kOneLineRefusal},
    {"GridSettingsAreDevZero",
     {"quelmodis", "grid", "@/granule", "@/out", "--settings", "/dev/zero"}, "/dev/zero",
     Expect::kOneLineRefusal},
    {"CompositeSettingsAreDevZero",
     {"quelmodis", "composite", "@/o.tif", "@/good.tif", "--settings", "/dev/zero"}, "/dev/zero",
     Expect::kOneLineRefusal},
    {"Swath2gridEmptySdsEntry",
     {"swath2grid", "-if=a.hdf", "-gf=b.hdf", "-sds=,", "-of=@/sg"}, "-sds", Expect::kRefusal},
    {"Swath2gridEmptySds", {"swath2grid", "-if=a.hdf", "-gf=b.hdf", "-sds=", "-of=@/sg"}, "-sds", Expect::kRefusal},
    {"Swath2gridHugeProjection",
     {"swath2grid", "-if=a.hdf", "-gf=b.hdf", "-sds=EV_1KM_RefSB", "-of=@/sg", "-oproj=1e30"}, "-oproj",
     Expect::kRefusal},
    {"Swath2gridNegativeSpheroid",
     {"swath2grid", "-if=a.hdf", "-gf=b.hdf", "-sds=EV_1KM_RefSB", "-of=@/sg", "-osp=-1"}, "-osp", Expect::kRefusal},
    {"Swath2gridWorldWindow",
     {"swath2grid", "-if=@/granule/" + kBase + ".MOD021KM.hdf", "-gf=@/granule/" + kBase + ".MOD03.hdf",
      "-sds=EV_1KM_RefSB", "-of=@/sg", "-oul=-180,90", "-olr=360,-90"}, "over the budget", Expect::kRefusal},
    {"Swath2gridNanCorner",
     {"swath2grid", "-if=a.hdf", "-gf=b.hdf", "-sds=EV_1KM_RefSB", "-of=@/sg", "-oul=nan,nan",
      "-olr=1,1"}, "-oul", Expect::kRefusal},
    {"Swath2gridTooManyParameters",
     {"swath2grid", "-if=a.hdf", "-gf=b.hdf", "-sds=EV_1KM_RefSB", "-of=@/sg", "-oprm=" + Repeat("1,", 16) + "1"},
     "-oprm", Expect::kRefusal},
    {"Swath2gridNotUtf8Input",
     {"swath2grid", "-if=@/\xff\xfe.hdf", "-gf=@/\xff.hdf", "-sds=EV_1KM_RefSB", "-of=@/sg"}, "cannot open"},
    {"Swath2gridPathTooLong",
     {"swath2grid", "-if=@/granule/" + kBase + ".MOD021KM.hdf", "-gf=@/granule/" + kBase + ".MOD03.hdf",
      "-sds=EV_1KM_RefSB", "-of=@/" + Repeat("d/", 2500) + "sg"}, "swath2grid"},
};

// The case name becomes the last part of the test's name, so a single case can be picked with a
// filter, for example Table/BadInputs.EndsCleanlyWithAMessage/NdviCutTif. GoogleTest requires
// these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
