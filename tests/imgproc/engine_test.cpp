// The engine's C entries over real rasters: refusals before any output exists, stop requests,
// windows and georeference, inputs on other grids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/imgproc/engine.h"
#include "platform/imgproc/formula.h"
#include "quelImgProc.h"
#include "quelProgress.h"
#include "support/progress_recorder.h"
#include "support/raster_files.h"
#include "support/temp_dir.h"

namespace {

using quel_test::Grid;
using quel_test::RasterContent;

// A geographic definition on a grid whose cells are 10 units wide. The tests never transform
// through it; they look for the text "WGS 84" in an output to see that the projection was carried
// over.
constexpr const char* kWgs84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";

// Cells of 10 with the lower-left corner at (1000, 2000).
Grid Positions(int width, int height) {
  // A grid is given by its upper-left corner and rows run downward, so the top is the lower edge
  // plus the height: 12 rows give 2000 + 120 = 2120, and row r spans y 2120 - 10 * r down to 10
  // less.
  return Grid{1000, 2000 + 10.0 * height, 10, 10, width, height};
}

// A UInt16 source whose every cell tells where it is: band 1 = column + 100 * row, band 2 = row.
// Opened read-only.
void* WritePositions(const std::string& path, const Grid& g) {
  using quel_test::Plane;
  // The caller owns the returned handle and closes it with qvRSClose. Band 1 tells cells apart
  // while the width stays at or below 100, and has to fit UInt16: the largest grid used here, 70
  // by 150, ends at 69 + 14900 = 14969.
  return quel_test::WriteRaster(
      path, g, QVRS_UInt16,
      {Plane(g.width, g.height, [](int c, int r) { return c + 100.0 * r; }),
       Plane(g.width, g.height, [](int, int r) { return double(r); })});
}

// Offsets count characters from 0 and point at the token that can't be accepted. When the text
// ends too early, that is its length: "I1+" gives 3. In "IF(I1>0,1)" it is 9, the closing bracket
// standing where the third argument is due.
TEST(QuelCheckFormula, ReportsTheOffsetOfTheFirstError) {
  struct Row {
    const char* formula;
    // The number of inputs the formula may use, so I1 up to I<count> are valid. Counts from 1 to
    // 14 are accepted; the rows with 0 and 15 fail although their formula is correct.
    int count;
    int32_t code;
    int32_t offset;
  } rows[] = {
      {"I1+", 1, QUEL_ENGINE_PARSE_ERROR, 3},
      {"I1+*I2", 2, QUEL_ENGINE_PARSE_ERROR, 3},
      {"(I1+I2", 2, QUEL_ENGINE_PARSE_ERROR, 6},
      {"I1)", 1, QUEL_ENGINE_PARSE_ERROR, 2},
      {"I1 I2", 2, QUEL_ENGINE_PARSE_ERROR, 3},
      {"I1 # 2", 1, QUEL_ENGINE_PARSE_ERROR, 3},
      {"1.2.3", 1, QUEL_ENGINE_PARSE_ERROR, 3},
      {"IF(I1>0,1)", 1, QUEL_ENGINE_PARSE_ERROR, 9},
      {"MIN(I1)", 1, QUEL_ENGINE_PARSE_ERROR, 6},
      {"FOO(I1)", 1, QUEL_ENGINE_PARSE_ERROR, 0},
      {"I1+S1", 1, QUEL_ENGINE_PARSE_ERROR, 3},  // a token left unsubstituted
      {"IF I1", 1, QUEL_ENGINE_PARSE_ERROR, 3},
      {"", 1, QUEL_ENGINE_PARSE_ERROR, 0},
      {" \t ", 1, QUEL_ENGINE_PARSE_ERROR, 3},
      {"I3+I1", 2, QUEL_ENGINE_BAD_INPUT, 0},
      {"I1+I15", 14, QUEL_ENGINE_BAD_INPUT, 3},
      {"I0", 1, QUEL_ENGINE_BAD_INPUT, 0},
      {"I3+", 2, QUEL_ENGINE_PARSE_ERROR, 3},  // syntax before inputs
      {"I1", 0, QUEL_ENGINE_BAD_INPUT, 0},
      {"I1", 15, QUEL_ENGINE_BAD_INPUT, 0},
      {"IF((I1=65535)or(I2=65535),253,\t\t(I1-I2)/(I1+I2))", 2, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.formula);
    // Both outputs start with values that no row expects, so a success must really write offset 0
    // and an empty message rather than leave them as they were.
    int32_t offset = -1;
    char message[128] = "unset";
    EXPECT_EQ(r.code, quelCheckFormula(r.formula, r.count, &offset, message, sizeof message));
    EXPECT_EQ(r.offset, offset);
    // A failing formula has to come with a text. For the two rows whose count is itself out of
    // range, the message is left unchecked.
    if (r.code != 0 && r.count >= 1 && r.count <= 14) {
      EXPECT_GT(std::strlen(message), 0u);
    }
    if (r.code == 0) {
      EXPECT_STREQ("", message);
    }
  }
  // Deep nesting is refused, not a crash.
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  // The brackets balance, so depth is the one reason left to refuse this formula. The call also
  // shows that the offset and the message may both be null, with size 0, and the code still comes
  // back.
  EXPECT_EQ(QUEL_ENGINE_PARSE_ERROR, quelCheckFormula(deep.c_str(), 1, nullptr, nullptr, 0));
  // A short message buffer is cut, not overrun.
  char tiny[4] = {'x', 'x', 'x', 'x'};
  // The buffer has 4 bytes but the call is told 3. The terminator must therefore fall on index 2,
  // and the 'x' at index 3 is a guard that shows a write past the given size.
  EXPECT_EQ(QUEL_ENGINE_PARSE_ERROR, quelCheckFormula("I1+", 1, nullptr, tiny, 3));
  EXPECT_EQ('\0', tiny[2]);
  EXPECT_EQ('x', tiny[3]);
  EXPECT_EQ(QUEL_ENGINE_BAD_ARGUMENT, quelCheckFormula(nullptr, 1, nullptr, nullptr, 0));
}

// Gives each test its own folder and an open two-band source of 9 by 12 cells, covering x 1000 to
// 1090 and y 2000 to 2120. The expected numbers in the tests below follow from this extent and
// from the band values of WritePositions.
class EngineOnRaster : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = WritePositions(dir_.file("src.tif"), Positions(9, 12));
    ASSERT_NE(nullptr, source_);
    ASSERT_EQ(0, qvRSSetProjection(source_, kWgs84));
  }
  // The handler and the stop request are not held by the fixture, so they are cleared here to keep
  // a stopped run from affecting the next test. The raster is closed while its folder still
  // exists, because dir_ is destroyed after TearDown.
  void TearDown() override {
    QuelSetProgressHandler(nullptr);
    QuelClearStopRequest();
    qvRSClose(source_);
  }
  quel_test::TempDir dir_;
  void* source_ = nullptr;
};

// Each table row spoils one argument of an otherwise workable call, so the code can be put down to
// that argument. The count of 15 comes with a list of two bands, which means the count has to be
// refused before the list is read to its end.
TEST_F(EngineOnRaster, RefusesBeforeCreatingAnyOutput) {
  const int32_t two[] = {1, 2};
  // Band 5 doesn't exist in the two-band source. It is refused even when the formula uses I1
  // alone, so the whole band list is checked, not just the inputs that the formula reads.
  const int32_t beyond[] = {1, 5};
  const int32_t zero[] = {0, 1};
  // A window is left, lower y, right, upper y in map units. This one lies far from the raster's x
  // range of 1000 to 1090; the next lies inside it but has left equal to right, so it has no
  // width.
  const D_RECT outside{0, 0, 10, 10};
  const D_RECT flat{1010, 2010, 1010, 2050};
  const std::string missingDir = dir_.file("no/such/folder/out.tif");
  struct Row {
    const char* what;
    const char* formula;
    const int32_t* bands;
    int count;
    const D_RECT* window;
    QVRSDataType type;
    const char* driver;
    int32_t code;
  } rows[] = {
      {"empty formula", "", two, 2, nullptr, QVRS_Byte, "GTiff", QUEL_ENGINE_PARSE_ERROR},
      {"syntax", "I1+(I2", two, 2, nullptr, QVRS_Byte, "GTiff", QUEL_ENGINE_PARSE_ERROR},
      {"I3 of 2 inputs", "I1+I3", two, 2, nullptr, QVRS_Byte, "GTiff", QUEL_ENGINE_BAD_INPUT},
      {"band 5 of 2", "I1+I2", beyond, 2, nullptr, QVRS_Byte, "GTiff", QUEL_ENGINE_BAD_INPUT},
      {"band 5 unused", "I1", beyond, 2, nullptr, QVRS_Byte, "GTiff", QUEL_ENGINE_BAD_INPUT},
      {"band 0", "I2", zero, 2, nullptr, QVRS_Byte, "GTiff", QUEL_ENGINE_BAD_INPUT},
      {"no inputs", "1", two, 0, nullptr, QVRS_Byte, "GTiff", QUEL_ENGINE_BAD_INPUT},
      {"15 inputs", "1", two, 15, nullptr, QVRS_Byte, "GTiff", QUEL_ENGINE_BAD_INPUT},
      {"unknown driver", "I1", two, 2, nullptr, QVRS_Byte, "NOSUCH", QUEL_ENGINE_CREATE_FAILED},
      {"no driver", "I1", two, 2, nullptr, QVRS_Byte, nullptr, QUEL_ENGINE_BAD_ARGUMENT},
      {"no formula", nullptr, two, 2, nullptr, QVRS_Byte, "GTiff", QUEL_ENGINE_BAD_ARGUMENT},
      {"no band list", "I1", nullptr, 2, nullptr, QVRS_Byte, "GTiff", QUEL_ENGINE_BAD_ARGUMENT},
      {"type 0", "I1", two, 2, nullptr, QVRS_Unknown, "GTiff", QUEL_ENGINE_BAD_ARGUMENT},
      {"window outside", "I1", two, 2, &outside, QVRS_Byte, "GTiff", QUEL_ENGINE_BAD_ARGUMENT},
      {"window without area", "I1", two, 2, &flat, QVRS_Byte, "GTiff", QUEL_ENGINE_BAD_ARGUMENT},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh name for each row, so a file created by one row can't be mistaken for the output of
    // another.
    const std::string out = dir_.file("refused" + std::to_string(n++) + ".tif");
    EXPECT_EQ(r.code, quelSigleImgFormular(source_, r.bands, r.count, r.window, r.formula, "t",
                                           out.c_str(), r.type, r.driver, nullptr));
    EXPECT_FALSE(quel_test::FileExists(out));
  }
  EXPECT_EQ(QUEL_ENGINE_CREATE_FAILED,
            quelSigleImgFormular(source_, two, 2, nullptr, "I1", "t", missingDir.c_str(),
                                 QVRS_Byte, "GTiff", nullptr));
  EXPECT_FALSE(quel_test::FileExists(missingDir));
  const std::string out = dir_.file("null.tif");
  EXPECT_EQ(QUEL_ENGINE_BAD_ARGUMENT, quelSigleImgFormular(nullptr, two, 2, nullptr, "I1", "t",
                                                           out.c_str(), QVRS_Byte, "GTiff",
                                                           nullptr));
  EXPECT_EQ(QUEL_ENGINE_BAD_ARGUMENT, quelSigleImgFormular(source_, two, 2, nullptr, "I1", "t",
                                                           nullptr, QVRS_Byte, "GTiff", nullptr));
  void* sources[] = {source_, nullptr};
  EXPECT_EQ(QUEL_ENGINE_BAD_ARGUMENT,
            quelMultiImgFormular(sources, two, 2, "I1+I2", "t", out.c_str(), QVRS_Byte, "GTiff",
                                 nullptr, nullptr));
  EXPECT_EQ(QUEL_ENGINE_BAD_ARGUMENT, quelMultiImgFormular(nullptr, two, 2, "I1", "t",
                                                           out.c_str(), QVRS_Byte, "GTiff",
                                                           nullptr, nullptr));
  // The same handle may stand for several inputs, which leaves band 5 in the second place as the
  // one thing wrong with this call.
  void* both[] = {source_, source_};
  EXPECT_EQ(QUEL_ENGINE_BAD_INPUT, quelMultiImgFormular(both, beyond, 2, "I1+I2", "t",
                                                        out.c_str(), QVRS_Byte, "GTiff", nullptr,
                                                        nullptr));
  // One check covers the calls above that were given this path: the null source, the null entry in
  // the source list, the null list and the missing band.
  EXPECT_FALSE(quel_test::FileExists(out));
}

// Every cell lands where it belongs, whatever the threads, readers and the block height.
TEST_F(EngineOnRaster, CellsKeepTheirPlaceAcrossBlocksAndThreads) {
  const int32_t bands[] = {1, 2};
  // The values are threads, rows per block and readers, with 0 leaving the choice to the engine.
  // Blocks of 5 split the 12 rows into 5, 5 and 2, so a short last block is covered; 8 threads
  // with blocks of 2 have more threads than the 6 blocks.
  const quel::imgproc::EngineOptions configs[] = {{1, 1, 0}, {1, 5, 0}, {3, 1, 1}, {4, 5, 2},
                                                 {8, 2, 0}, {2, 1, 6}, {0, 0, 0}};
  for (const quel::imgproc::EngineOptions& o : configs) {
    SCOPED_TRACE("threads " + std::to_string(o.threads) + " rows " + std::to_string(o.blockRows) +
                 " readers " + std::to_string(o.readers));
    const std::string out = dir_.file("pos.tif");
    const quel::imgproc::OutputTarget output{"t", out.c_str(), QVRS_Int32, "GTiff", nullptr};
    // The formula mixes both bands, so a cell taken from the wrong row or column, or a swapped
    // band, changes the result: cell (3, 2) must be 2 * 203 - 2 = 404. The output path is reused,
    // so each run must replace the file of the run before.
    ASSERT_EQ(0, quel::imgproc::RunSingle(source_, bands, 2, nullptr, "I1*2-I2", output, o));
    const RasterContent got = quel_test::ReadRaster(out);
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(9, got.width);
    ASSERT_EQ(12, got.height);
    for (int r = 0; r < 12; ++r) {
      for (int c = 0; c < 9; ++c) ASSERT_EQ(2 * (c + 100 * r) - r, got.at(c, r)) << c << "," << r;
    }
  }
}

// The block hook sees every row once, in order and whole, on every path through the engine;
// what it changes is what the file holds, and a refusal fails the run.
struct HookLog {
  // The row at which the next block must start. Together with inOrder it proves full coverage:
  // blocks of 5 arrive as rows 0, 5 and 10 and leave 5, 10 and then 12, the raster's height, while
  // a gap or a repeat clears inOrder.
  int nextRow = 0;
  bool inOrder = true;
  int refuseAt = -1;  // the first row of the block to refuse
  // Static, so it can be passed as a plain function, with the log coming back through context. It
  // updates the log without a lock and so relies on the engine not running two hook calls at once,
  // even with several threads. A nonzero return refuses the block.
  static int32_t See(void* context, void* cells, QVRSDataType type, int32_t firstRow,
                     int32_t width, int32_t rows) {
    auto* log = static_cast<HookLog*>(context);
    // Once false it stays false, so a single block out of order, of another width or of another
    // type is still visible after the run.
    log->inOrder = log->inOrder && firstRow == log->nextRow && width == 9 && type == QVRS_Int32;
    log->nextRow = firstRow + rows;
    // The cast matches the Int32 output type that the tests using this hook ask for; another
    // output type would need another cast.
    static_cast<int32_t*>(cells)[0] = -1;  // the first cell of each block
    return firstRow == log->refuseAt ? 1 : 0;
  }
};

TEST_F(EngineOnRaster, BlockHookSeesAndMayChangeEveryRowInOrder) {
  const int32_t bands[] = {1, 2};
  const quel::imgproc::EngineOptions configs[] = {{1, 5, 0}, {4, 2, 2}, {2, 1, 6}};
  for (const quel::imgproc::EngineOptions& o : configs) {
    SCOPED_TRACE("threads " + std::to_string(o.threads) + " rows " + std::to_string(o.blockRows));
    const std::string out = dir_.file("hooked.tif");
    HookLog log;
    const quel::imgproc::OutputTarget output{"t",     out.c_str(),  QVRS_Int32, "GTiff",
                                             nullptr, HookLog::See, &log};
    ASSERT_EQ(0, quel::imgproc::RunSingle(source_, bands, 2, nullptr, "I1", output, o));
    EXPECT_TRUE(log.inOrder);
    EXPECT_EQ(12, log.nextRow);
    const RasterContent got = quel_test::ReadRaster(out);
    ASSERT_TRUE(got.ok);
    for (int r = 0; r < 12; ++r) {
      for (int c = 0; c < 9; ++c) {
        // The hook wrote -1 into the first cell of each block, so the marks show where blocks
        // began: with 5 rows per block, at rows 0, 5 and 10 in column 0. The configurations must
        // name a block height, since 0 can't be used as a divisor here.
        const bool blockStart = c == 0 && r % o.blockRows == 0;
        ASSERT_EQ(blockStart ? -1 : c + 100 * r, got.at(c, r)) << c << "," << r;
      }
    }
    HookLog refusing;
    // Refuses the second block, not the first, so the run fails after one block has already been
    // accepted.
    refusing.refuseAt = o.blockRows;
    const quel::imgproc::OutputTarget refused{"t",     out.c_str(),  QVRS_Int32, "GTiff",
                                              nullptr, HookLog::See, &refusing};
    EXPECT_EQ(QUEL_ENGINE_IO_FAILED,
              quel::imgproc::RunSingle(source_, bands, 2, nullptr, "I1", refused, o));
  }
}

// Larger inputs in tiles, strips and compressed, each read by several readers through their own
// handles, and a source open for update, which only the caller's handle may read: the same cells
// come out, with the default blocks (grown to whole input tiles) and with blocks that cut tiles.
TEST(EngineReaders, EveryInputLayoutGivesTheSameCells) {
  quel_test::TempDir dir;
  // Neither side is a round size, so the edges are covered too: blocks of 100 rows leave a last
  // one of 30. The largest sum, 699 + 999 * 529 = 529170, and the negative second band are why
  // these rasters are Int32 and not UInt16.
  const int w = 700, h = 530;
  const struct Case {
    const char* what;
    std::vector<std::string> options;
    QVRSAccess access;
  } cases[] = {
      {"tiles", {}, QVRS_ReadOnly},
      {"strips", {"TILED=NO"}, QVRS_ReadOnly},
      {"compressed tiles", {"COMPRESS=DEFLATE"}, QVRS_ReadOnly},
      {"open for update", {}, QVRS_Update},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("in" + std::to_string(k++) + ".tif");
    void* source = quel_test::WriteRaster(
        path, Grid{0, 0, 0, 0, w, h}, QVRS_Int32,
        {quel_test::Plane(w, h, [](int col, int r) { return col + 1000.0 * r; }),
         quel_test::Plane(w, h, [](int, int r) { return -double(r); })},
        c.access, {"GTiff", c.options});
    ASSERT_NE(nullptr, source);
    const int32_t bands[] = {1, 2};
    // In turn: default blocks with several readers, blocks of 100 rows that need not line up with
    // the input's own layout, and a single thread with everything else left to the engine.
    for (const quel::imgproc::EngineOptions o : {quel::imgproc::EngineOptions{4, 0, 3},
                                                quel::imgproc::EngineOptions{3, 100, 2},
                                                quel::imgproc::EngineOptions{1, 0, 0}}) {
      SCOPED_TRACE("threads " + std::to_string(o.threads) + " rows " +
                   std::to_string(o.blockRows));
      const std::string out = dir.file("out.tif");
      const quel::imgproc::OutputTarget output{"t", out.c_str(), QVRS_Int32, "GTiff", nullptr};
      ASSERT_EQ(0, quel::imgproc::RunSingle(source, bands, 2, nullptr, "I1+I2", output, o));
      const RasterContent got = quel_test::ReadRaster(out);
      ASSERT_TRUE(got.ok);
      for (int r = 0; r < h; ++r) {
        for (int col = 0; col < w; ++col) {
          // The second band is -r, so the sum is col + 1000 * r - r. Reading either band from a
          // wrong tile or strip shows as a wrong row or column.
          ASSERT_EQ(col + 999.0 * r, got.at(col, r)) << col << "," << r;
        }
      }
    }
    qvRSClose(source);
  }
}

// The normalized-difference shape runs as one loop over UInt16 samples; the same cells as
// Float64 doubles of them, which take the general instructions, must come out of it.
TEST(EngineRatioLoop, GivesTheCellsOfTheGeneralInstructions) {
  quel_test::TempDir dir;
  const int w = 301, h = 37;  // several chunks and blocks, with tails
  // Columns 7, 57, 107 and so on hold the fill value. Two rows in three are raised by 1500, so the
  // difference to the other band takes both signs and both branches of the formulas are used.
  auto nir = [](int c, int r) {
    if (c % 50 == 7) return 65535.0;
    return double((c * 7 + r * 13) % 4000 + (r % 3 == 0 ? 0 : 1500));
  };
  // The fill test comes first, so cell (0, 0) is 65535 here although it lies on the diagonal; with
  // 0 in the other band it is a cell where one input alone is fill. The rest of the diagonal is 0
  // in both bands.
  auto red = [](int c, int r) {
    if ((c + 3 * r) % 41 == 0) return 65535.0;
    if (c == r) return 0.0;  // with NIR 0 too below: 0 / 0
    return double((c * 11 + r * 3) % 3000 + 800);
  };
  auto other = [](int c, int r) { return double((c + r) % 5); };
  auto nirOrZero = [&](int c, int r) { return c == r ? 0.0 : nir(c, r); };
  const std::vector<std::vector<double>> planes = {quel_test::Plane(w, h, nirOrZero),
                                                   quel_test::Plane(w, h, red),
                                                   quel_test::Plane(w, h, other)};
  void* whole = quel_test::WriteRaster(dir.file("u16.tif"), Grid{0, 0, 0, 0, w, h}, QVRS_UInt16,
                                       planes);
  void* doubles = quel_test::WriteRaster(dir.file("f64.tif"), Grid{0, 0, 0, 0, w, h},
                                         QVRS_Float64, planes);
  ASSERT_NE(nullptr, whole);
  ASSERT_NE(nullptr, doubles);
  const char* formulas[] = {
      "IF((I1=65535)OR(I2=65535),253,(IF((((1.000000)*(I1-(0.000000))-(1.000000)*(I2-(0.000000)))"
      "<0),0,100*(((1.000000)*(I1-(0.000000))-(1.000000)*(I2-(0.000000)))/((1.000000)*(I1-(0."
      "000000))+(1.000000)*(I2-(0.000000)))))))",
      // Fill tests on another input, the other comparison and the scale last.
      "IF((I3=4)OR(65535=I1),250,IF((I2-I1)>=0,7,((I2-I1)/(I2+I1))*200))",
  };
  const int32_t bands[] = {1, 2, 3};
  for (const char* formula : formulas) {
    // Makes sure that the formula is recognised as the special shape. Without this check both runs
    // could take the general instructions, and the comparison below would pass without testing the
    // loop.
    const quel::imgproc::CompileResult compiled = quel::imgproc::Compile(formula, 3);
    ASSERT_NE(nullptr, compiled.program.filledRatio()) << formula;
    for (const quel::imgproc::EngineOptions o :
         {quel::imgproc::EngineOptions{1, 0, 0}, quel::imgproc::EngineOptions{4, 5, 2}}) {
      SCOPED_TRACE(std::string(formula) + " threads " + std::to_string(o.threads));
      const std::string a = dir.file("a.tif"), b = dir.file("b.tif");
      const quel::imgproc::OutputTarget outA{"t", a.c_str(), QVRS_Byte, "GTiff", nullptr};
      const quel::imgproc::OutputTarget outB{"t", b.c_str(), QVRS_Byte, "GTiff", nullptr};
      ASSERT_EQ(0, quel::imgproc::RunSingle(whole, bands, 3, nullptr, formula, outA, o));
      ASSERT_EQ(0, quel::imgproc::RunSingle(doubles, bands, 3, nullptr, formula, outB, o));
      const RasterContent ga = quel_test::ReadRaster(a), gb = quel_test::ReadRaster(b);
      ASSERT_TRUE(ga.ok && gb.ok);
      ASSERT_EQ(ga.values.size(), gb.values.size());
      for (std::size_t i = 0; i < ga.values.size(); ++i) {
        // The two files are compared with each other, not with computed values. What a 0 / 0 on
        // the diagonal becomes as a Byte is therefore left open, but it must be the same on both
        // paths.
        ASSERT_EQ(gb.values[i], ga.values[i]) << "cell " << i;
      }
    }
  }
  // Shapes that only look alike keep the general instructions.
  for (const char* formula : {"IF((I1*2=65535)OR(I2=65535),253,IF((I1-I2)<0,0,100*((I1-I2)/(I1+I2))))",
                              "IF((I1=65535)OR(I2=65535),253,IF((I1-I2)<0,0,100*((I1-I2)/(I1+I3))))",
                              "IF((I1=65535)AND(I2=65535),253,IF((I1-I2)<0,0,100*((I1-I2)/(I1+I2))))"}) {
    // Each formula breaks the shape in one place: a fill test on I1*2 instead of a plain input, a
    // sum that uses I3 where the difference uses I2, and fill tests joined by AND instead of OR.
    EXPECT_EQ(nullptr, quel::imgproc::Compile(formula, 3).program.filledRatio()) << formula;
  }
  qvRSClose(whole);
  qvRSClose(doubles);
}

TEST_F(EngineOnRaster, WindowSnapsOutwardAndShiftsTheGeoreference) {
  // Cells are 10 units; the grid starts at x 1000 and its top is y 2120. The window cuts into
  // columns 2 and 5 and rows 3 and 6, which it takes whole.
  const D_RECT window{1025, 2120 - 65, 1051, 2120 - 35};
  const int32_t bands[] = {1, 2};
  const std::string out = dir_.file("win.tif");
  ASSERT_EQ(0, quelSigleImgFormular(source_, bands, 2, &window, "I1", "t", out.c_str(),
                                    QVRS_UInt16, "GTiff", nullptr));
  RasterContent got = quel_test::ReadRaster(out);
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(4, got.width);   // columns 2..5
  EXPECT_EQ(4, got.height);  // rows 3..6
  // The corner moves by whole cells to the first one taken, 1000 + 2 * 10, and not to the window's
  // own edge at 1025. The top likewise becomes 2120 - 3 * 10 = 2090.
  EXPECT_DOUBLE_EQ(1020, got.transform[0]);
  EXPECT_DOUBLE_EQ(10, got.transform[1]);
  EXPECT_DOUBLE_EQ(2120 - 30, got.transform[3]);
  EXPECT_DOUBLE_EQ(-10, got.transform[5]);
  EXPECT_NE(std::string::npos, got.projection.find("WGS 84"));
  for (int r = 0; r < got.height; ++r) {
    for (int c = 0; c < got.width; ++c) EXPECT_EQ((c + 2) + 100 * (r + 3), got.at(c, r));
  }

  // A window on cell edges takes exactly those cells; one reaching past the raster is clipped.
  const D_RECT edges{1030, 2120 - 50, 1050, 2120 - 20};
  // Here the edges fall at columns 3 and 5 and rows 2 and 5 exactly. Rounding outward must not add
  // a neighbour, so columns 3 and 4 and rows 2 to 4 remain.
  ASSERT_EQ(0, quelSigleImgFormular(source_, bands, 2, &edges, "I1", "t", out.c_str(),
                                    QVRS_UInt16, "GTiff", nullptr));
  got = quel_test::ReadRaster(out);
  EXPECT_EQ(2, got.width);
  EXPECT_EQ(3, got.height);
  EXPECT_EQ(3 + 100 * 2, got.at(0, 0));
  // The left, lower and upper sides lie beyond the raster and are cut back to it. The right side
  // at 1015 falls inside column 1, so two columns and all 12 rows are written, and the corner
  // stays that of the source.
  const D_RECT past{900, 1900, 1015, 2130};
  ASSERT_EQ(0, quelSigleImgFormular(source_, bands, 2, &past, "I1", "t", out.c_str(), QVRS_UInt16,
                                    "GTiff", nullptr));
  got = quel_test::ReadRaster(out);
  EXPECT_EQ(2, got.width);
  EXPECT_EQ(12, got.height);
  EXPECT_DOUBLE_EQ(1000, got.transform[0]);
  EXPECT_DOUBLE_EQ(2120, got.transform[3]);
}

TEST_F(EngineOnRaster, ReportsProgressPerBlockUnderTheTitle) {
  quel_test::ProgressRecorder log;
  const int32_t bands[] = {1, 2};
  const std::string out = dir_.file("p.tif");
  const quel::imgproc::OutputTarget output{"NDVI", out.c_str(), QVRS_Byte, "GTiff", nullptr};
  ASSERT_EQ(0, quel::imgproc::RunSingle(source_, bands, 2, nullptr, "I2", output, {2, 5}));
  EXPECT_EQ(1, log.Count("start"));
  EXPECT_EQ(1, log.Count("end"));
  EXPECT_EQ(std::vector<std::string>{"main:NDVI"}, log.Of("main"));
  EXPECT_EQ(std::vector<std::string>{"range:0,3"}, log.Of("range"));  // 12 rows in blocks of 5
}

TEST_F(EngineOnRaster, StopEndsTheRunAndLeavesAClosedOutput) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    quel_test::ProgressRecorder log(quel_test::StopAtPoll(2));  // stop after the second block
    const int32_t bands[] = {1, 2};
    const std::string out = dir_.file("stop" + std::to_string(threads) + ".tif");
    const quel::imgproc::OutputTarget output{"t", out.c_str(), QVRS_Int32, "GTiff", nullptr};
    // Blocks of 2 rows make six blocks, so the stop comes with four still to do. The stop has its
    // own code, which lets a caller tell it from a failure.
    EXPECT_EQ(QUEL_ENGINE_STOPPED,
              quel::imgproc::RunSingle(source_, bands, 2, nullptr, "I1+1", output, {threads, 2}));
    // After the stop is granted there are no further polls, with four threads as with one, and the
    // end of the progress is still reported once.
    EXPECT_EQ(2, log.polls);
    EXPECT_EQ(1, log.Count("end"));
    // The file is whole and readable; the two blocks written before the stop hold their values.
    const RasterContent got = quel_test::ReadRaster(out);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(12, got.height);
    EXPECT_EQ(1, got.at(0, 0));
    // Row 3 is the last row of the second block, so this cell shows that the block during whose
    // poll the stop came had been written in full.
    EXPECT_EQ(3 + 100 * 3 + 1, got.at(3, 3));
  }
}

// Inputs on other grids are sampled at the map position of each output cell's centre.
TEST_F(EngineOnRaster, SeveralRastersMeetAtTheSameMapPosition) {
  // Twice the cell size over the same corner: output cell (c, r) falls in coarse (c/2, r/2).
  const Grid coarse{1000, 2000 + 20 * 6, 20, 20, 5, 6};
  void* wide = WritePositions(dir_.file("coarse.tif"), coarse);
  // Same cells shifted three columns right and one row down; it covers part of the output.
  Grid shifted = Positions(9, 12);
  // The grid now starts at x 1030 and y 2110, so output cell (3, 1) meets its cell (0, 0). Output
  // columns 0 to 2 and row 0 have nothing under them.
  shifted.left = 1030;
  shifted.top -= 10;
  void* moved = WritePositions(dir_.file("shifted.tif"), shifted);
  // Another dataset on the very grid of the first: read cell for cell.
  void* twin = WritePositions(dir_.file("twin.tif"), Positions(9, 12));
  ASSERT_TRUE(wide && moved && twin);

  void* sources[] = {source_, wide, moved, twin};
  const int32_t bands[] = {1, 1, 1, 2};
  const std::string out = dir_.file("multi.tif");
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const quel::imgproc::OutputTarget output{"t", out.c_str(), QVRS_Float64, "GTiff", nullptr};
    // Each input leaves its own trace in the sum, and I1*0 keeps the first raster in use without
    // adding to it. Cell (4, 3) takes 102 from the coarse grid, row 3 from the twin and 201 from
    // the shifted one: 10200000 + 3000 + 201 = 10203201.
    ASSERT_EQ(0, quel::imgproc::RunMulti(sources, bands, 4, "I1*0+I2*100000+I4*1000+I3",
                                        output, {threads, 5}));
    const RasterContent got = quel_test::ReadRaster(out);
    ASSERT_TRUE(got.ok);
    EXPECT_NE(std::string::npos, got.projection.find("WGS 84"));
    for (int r = 0; r < 12; ++r) {
      for (int c = 0; c < 9; ++c) {
        const double coarseValue = (c / 2) + 100.0 * (r / 2);
        const bool covered = c >= 3 && r >= 1;
        const double shiftedValue = (c - 3) + 100.0 * (r - 1);
        const double v = got.at(c, r);
        if (!covered) {
          // An input without a cell at this position reads as NaN, which carries through the sum.
          // The output is Float64 so that the file can hold it.
          EXPECT_TRUE(std::isnan(v)) << c << "," << r << " = " << v;
        } else {
          EXPECT_EQ(coarseValue * 100000 + r * 1000 + shiftedValue, v) << c << "," << r;
        }
      }
    }
  }
  // The engine's public entry gives the same file.
  ASSERT_EQ(0, quelMultiImgFormular(sources, bands, 4, "IF(I3=I3,I3,253)", "t", out.c_str(),
                                    QVRS_Byte, "GTiff", nullptr, nullptr));
  const RasterContent got = quel_test::ReadRaster(out);
  // NaN is not equal to itself, so I3=I3 is false where the shifted raster has no cell and the
  // formula gives 253. At (4, 1) it lands on that raster's cell (1, 0), whose value is 1.
  EXPECT_EQ(253, got.at(0, 0));
  EXPECT_EQ(1, got.at(4, 1));
  qvRSClose(wide);
  qvRSClose(moved);
  qvRSClose(twin);
}

TEST(CImgResample, NearestCellInsideAndTheOutsideValueBeyond) {
  quel_test::TempDir dir;
  const Grid g = Positions(5, 4);
  void* ds = WritePositions(dir.file("r.tif"), g);
  ASSERT_NE(nullptr, ds);
  CImgResample sampler;
  double v[2] = {0, 0};
  EXPECT_FALSE(sampler.ReSamplePointForSelBands(1, 1, 253, 253, v));  // not initialised
  // Listed in reverse on purpose: results follow the order of this list, not the band numbers, so
  // v[0] receives band 2, the row, and v[1] band 1.
  const int bands[] = {2, 1};
  ASSERT_TRUE(sampler.InitResamplePara(ds, 0, bands, 2));
  struct Row {
    // Positions are in cells from the upper-left corner, not map units, and are rounded down:
    // (4.999, 3.999) is cell (4, 3) with value 304. The lower bounds belong to the raster and the
    // upper ones don't, so column 5.0 is outside, and so is NaN.
    double column, row;
    bool inside;
    double band1;
  } rows[] = {
      {0, 0, true, 0},         {4.999, 3.999, true, 304}, {2.5, 1.0, true, 102},
      {0.999, 2.5, true, 200}, {-0.001, 0, false, 0},     {5.0, 0, false, 0},
      {0, 4.0, false, 0},      {NAN, 1, false, 0},        {1, -7, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.column) + "," + std::to_string(r.row));
    v[0] = v[1] = -1;
    // The two values differ so that it shows which one is used: outside the raster both bands must
    // receive 253, not 99. The -1 set before would remain if nothing were written.
    EXPECT_EQ(r.inside, sampler.ReSamplePointForSelBands(r.column, r.row, 253, 99, v));
    if (r.inside) {
      EXPECT_EQ(std::floor(r.row), v[0]);
      EXPECT_EQ(r.band1, v[1]);
    } else {
      EXPECT_EQ(253, v[0]);
      EXPECT_EQ(253, v[1]);
    }
  }
  const int bad[] = {3};
  const int good[] = {1};
  EXPECT_FALSE(sampler.InitResamplePara(ds, 0, bad, 1));
  // The sampler had worked until the failed call, so this shows that the earlier setup is dropped
  // and not kept in use.
  EXPECT_FALSE(sampler.ReSamplePointForSelBands(1, 1, 253, 253, v));  // a failed init resets it
  EXPECT_FALSE(sampler.InitResamplePara(nullptr, 0, good, 1));
  EXPECT_FALSE(sampler.InitResamplePara(ds, 1, good, 1));
  EXPECT_FALSE(sampler.InitResamplePara(ds, 0, good, 0));
  EXPECT_FALSE(sampler.InitResamplePara(ds, 0, nullptr, 1));
  qvRSClose(ds);
}

TEST(CImgResample, WalksALargerRasterThroughItsStripCache) {
  quel_test::TempDir dir;
  void* ds = WritePositions(dir.file("big.tif"), Positions(70, 150));
  ASSERT_NE(nullptr, ds);
  CImgResample sampler;
  const int band[] = {1};
  ASSERT_TRUE(sampler.InitResamplePara(ds, 0, band, 1));
  double v = 0;
  // Down the raster and back up, jumping between strips.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 150; ++i) {
      // The first pass goes down from row 0 to 149 and the second back up from 149, so strips that
      // were left behind are needed again, in the opposite order.
      const int r = pass == 0 ? i : 149 - i;
      for (int c : {0, 33, 69}) {
        // The fractions keep the position inside cell (c, r), so the value must be exactly c + 100
        // * r. A strip kept in the cache under the wrong rows would give the value of another row.
        ASSERT_TRUE(sampler.ReSamplePointForSelBands(c + 0.5, r + 0.25, 253, 253, &v));
        ASSERT_EQ(c + 100.0 * r, v);
      }
    }
  }
  qvRSClose(ds);
}

}  // namespace
