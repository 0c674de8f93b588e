// Bad input gives the failure result, leaves the caller's memory alone and prints nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <vector>

#include "support/temp_dir.h"
#include "tests/raster/raster_fixture.h"

using namespace raster_test;

namespace {

// Opens a small valid GeoTIFF, its first band and a cell instance, then passes invalid arguments
// to the raster interface and expects the failure result. The first test runs a table of such
// calls and then checks that the shared buffer and output array still hold their starting values.
// The others cover a write through a read-only handle and failures that must keep stderr empty.
// Handles of the wrong kind are tried as well as null ones, so the set-up handles double as bad
// input and must stay usable until TearDown.
class BadInput : public ::testing::Test {
 protected:
  // The raster has 10 columns, 8 rows and 2 bands, and the window limits in the tests rest on
  // those numbers. A failed ASSERT here skips the test body, but TearDown still runs, possibly
  // with null handles.
  void SetUp() override {
    ds_ = Create("GTiff", dir_.file("ok.tif"), 10, 8, 2, QVRS_UInt16);
    ASSERT_NE(ds_, nullptr);
    band_ = qvRSGetRasterBand(ds_, 1);
    cells_ = _CreateRasterAdaptInstance(ds_, nullptr);
    ASSERT_TRUE(band_ && cells_);
    ASSERT_TRUE(quel_test::WriteFileBytes(dir_.file("junk.tif"), "this is not a raster"));
    ASSERT_TRUE(quel_test::WriteFileBytes(dir_.file("empty.img"), ""));
  }
  void TearDown() override {
    // The instance goes before its dataset, so it is never left detached from a closed one. Null
    // members are harmless here, because both calls ignore null.
    _ReleaseRasterAdaptInstance(cells_);
    qvRSClose(ds_);
  }

  quel_test::TempDir dir_;
  void* ds_ = nullptr;
  void* band_ = nullptr;
  void* cells_ = nullptr;
};

// One buffer and one output array serve the whole table, so a single check at the end covers every
// row. That check cannot tell which row wrote; it gives only the index that changed.
TEST_F(BadInput, EveryEntryRefuses) {
  // The caller's buffer: a guard zone around the 4 x 4 window; nothing may change in it.
  std::vector<uint16_t> buf(64, 0xabcd);
  // The 16 window cells are elements 24 to 39 of 64, which leaves 24 guard elements on either side
  // to catch writes before or after the window.
  uint16_t* win = buf.data() + 24;
  // Element i starts as i + 1, the value the final loop expects. The calls receive this array,
  // directly or through p, wherever they need somewhere to put doubles.
  double d[6] = {1, 2, 3, 4, 5, 6};
  double* p = d;
  // Has to stay null: the rows that ask for value data also fail if a refused call sets this
  // pointer.
  void* typed = nullptr;
  const std::string junk = dir_.file("junk.tif"), empty = dir_.file("empty.img");
  const std::string missing = dir_.file("missing.tif"), noFolder = dir_.file("no/such/x.tif");
  void* gtiff = qvRSGetDriverByName("GTiff");
  // Returns true when the call is refused. The defaults describe a valid 4 x 4 UInt16 transfer
  // with zero spacings, so a row spells out just the argument it gets wrong.
  auto io = [&](void* band, int rw, int x, int y, int w, int h, int bw = 4, int bh = 4,
                QVRSDataType t = QVRS_UInt16, int ps = 0, int ls = 0) {
    return qvRSRasterIO(band, rw, x, y, w, h, win, bw, bh, t, ps, ls) != 0;
  };

  // Rows are closures over the locals above and run later, in table order. A row that joins calls
  // with && passes only if all of them refuse, and it stops at the first one that does not. The
  // window rows sit just outside the 10 x 8 raster: x 7 plus width 4 ends at 11, and y 5 plus
  // height 4 ends at 9. With INT_MAX for both x and width, the sum does not fit in an int, so a
  // plain x + w comparison would not be a reliable bound.
  const struct {
    const char* what;
    std::function<bool()> refused;
  } cases[] = {
      {"open null path", [&] { return !qvRSOpen(nullptr, 0, nullptr); }},
      {"open missing file", [&] { return !qvRSOpen(missing.c_str(), 0, nullptr); }},
      {"open a text file", [&] { return !qvRSOpen(junk.c_str(), 0, nullptr); }},
      {"open an empty file", [&] { return !qvRSOpen(empty.c_str(), 1, nullptr); }},
      {"open bad access", [&] { return !qvRSOpen(dir_.file("ok.tif").c_str(), 2, nullptr); }},
      {"unknown driver", [&] { return !qvRSGetDriverByName("PNG"); }},
      {"null driver name", [&] { return !qvRSGetDriverByName(nullptr); }},
      {"create with a foreign driver", [&] { return !qvRSCreate(ds_, junk.c_str(), 4, 4, 1, QVRS_Byte, nullptr, nullptr); }},
      {"create zero columns", [&] { return !qvRSCreate(gtiff, missing.c_str(), 0, 4, 1, QVRS_Byte, nullptr, nullptr); }},
      {"create zero bands", [&] { return !qvRSCreate(gtiff, missing.c_str(), 4, 4, 0, QVRS_Byte, nullptr, nullptr); }},
      {"create unknown type", [&] { return !qvRSCreate(gtiff, missing.c_str(), 4, 4, 1, QVRS_Unknown, nullptr, nullptr); }},
      {"create in a missing folder", [&] { return !qvRSCreate(gtiff, noFolder.c_str(), 4, 4, 1, QVRS_Byte, nullptr, nullptr); }},
      {"sizes of null", [&] { return qvRSGetRasterXSize(nullptr) == 0 && qvRSGetRasterYSize(nullptr) == 0 && qvRSGetRasterCount(nullptr) == 0; }},
      {"band given as dataset", [&] { return qvRSGetRasterXSize(band_) == 0 && !qvRSGetDatasetDriverName(band_); }},
      {"band 0", [&] { return !qvRSGetRasterBand(ds_, 0); }},
      {"band beyond count", [&] { return !qvRSGetRasterBand(ds_, 3); }},
      {"type of a dataset handle", [&] { return qvRSGetRasterDataType(ds_) == QVRS_Unknown; }},
      {"io null band", [&] { return io(nullptr, 0, 0, 0, 4, 4); }},
      {"io dataset as band", [&] { return io(ds_, 0, 0, 0, 4, 4); }},
      {"io null buffer", [&] { return qvRSRasterIO(band_, 0, 0, 0, 4, 4, nullptr, 4, 4, QVRS_UInt16, 0, 0) != 0; }},
      {"io bad direction", [&] { return io(band_, 2, 0, 0, 4, 4); }},
      {"io negative x", [&] { return io(band_, 0, -1, 0, 4, 4); }},
      {"io negative y", [&] { return io(band_, 0, 0, -1, 4, 4); }},
      {"io past the right edge", [&] { return io(band_, 0, 7, 0, 4, 4); }},
      {"io past the bottom edge", [&] { return io(band_, 0, 0, 5, 4, 4); }},
      {"io overflowing window", [&] { return io(band_, 0, INT_MAX, 0, INT_MAX, 4); }},
      {"io empty window", [&] { return io(band_, 0, 0, 0, 0, 4); }},
      {"io empty buffer", [&] { return io(band_, 0, 0, 0, 4, 4, 0, 4); }},
      {"io unknown buffer type", [&] { return io(band_, 0, 0, 0, 4, 4, 4, 4, QVRS_Unknown); }},
      {"io negative spacing", [&] { return io(band_, 0, 0, 0, 4, 4, 4, 4, QVRS_UInt16, -2, 0); }},
      {"new value data count 0", [&] { return qvRSNewValueData(QVRS_Byte, &typed, 0) != 0 && !typed; }},
      {"new value data bad type", [&] { return qvRSNewValueData(QVRSDataType(9), &typed, 4) != 0 && !typed; }},
      {"new value data null out", [&] { return qvRSNewValueData(QVRS_Byte, nullptr, 4) != 0; }},
      {"convert bad type", [&] { return qvRSConvNValues(QVRS_Unknown, win, 4, d) != 0 && qvConvNDValues(d, QVRSDataType(8), win, 4) != 0; }},
      {"convert null buffers", [&] { return qvRSConvNValues(QVRS_UInt16, nullptr, 4, d) != 0 && qvConvNDValues(d, QVRS_UInt16, nullptr, 4) != 0; }},
      {"convert negative count", [&] { return qvRSConvNValues(QVRS_UInt16, win, -1, d) != 0; }},
      {"geotransform of null", [&] { return qvRSGetGeoTransform(nullptr, d) != 0 && qvRSGetGeoTransform(ds_, nullptr) != 0; }},
      {"coordinate bad direction", [&] { return qvRSGetCoordinate(ds_, p, p + 1, 0, 0, 2) != 0; }},
      {"coordinate null outputs", [&] { return qvRSGetCoordinate(ds_, nullptr, p, 0, 0, 1) != 0; }},
      {"user coordinates of null", [&] { return qvRSGetDefaultUserCoordiate(nullptr, p, p, p, p) != 0 && qvRSGetUserCoordiate(ds_, p, nullptr, p, p) != 0; }},
      {"zero cell size", [&] { return qvRSSetNewDefaultGcpPoint(ds_, 8, 10, 0, 0, 0, 1) != 0; }},
      {"copy to null", [&] { return qvCopyCoordinateInfo(ds_, nullptr, 0, 0) != 0 && qvCopyProjectionInfo(nullptr, ds_) != 0; }},
      {"projection of null", [&] { return !qvRSGetProjectionRef(nullptr) && qvRSSetProjection(ds_, nullptr) != 0; }},
      {"no-data null outputs", [&] { return qvRSGetNullCellAndInsteadValue(ds_, nullptr, p) != 0; }},
      {"no-data of a dataset handle", [&] { return qvRSSetRasterNoDataValue(ds_, 1) != 0; }},
      {"statistics of null", [&] { return qvRSGetIsCalStatistics(nullptr) == 0 && qvRSCalRasterStatistics(ds_, 1) != 0; }},
      {"product codes of null, a band or a bad list", [&] { const QVRSCellCode c{254, "water"}; return qvRSSetProductCodes(nullptr, 253, &c, 1) != 0 && qvRSSetProductCodes(band_, 253, &c, 1) != 0 && qvRSSetProductCodes(ds_, 253, nullptr, 1) != 0 && qvRSSetProductCodes(ds_, 253, &c, -1) != 0; }},
      {"remove a raster of no path", [&] { return qvRSRemoveRaster(nullptr) != 0 && qvRSRemoveRaster("") != 0; }},
      {"pyramid of null", [&] { return qvRSOpenPyramidLayer(nullptr, 1) != 0 && qvRSClosePyramidLayer(nullptr) != 0; }},
      {"cells of null", [&] { return !_CreateRasterAdaptInstance(nullptr, nullptr) && !_CreateRasterAdaptInstance(band_, nullptr); }},
      {"cell calls on a dataset handle", [&] { return v7x_rsGetCell(ds_, 1, 0, 0, p, nullptr) != 0 && v7x_rsSetCell(ds_, 1, 0, 0, 1) != 0 && _FlushInstance(ds_) != 0 && v7x_rsOpenPyramidLayer(ds_, 1) != 0; }},
      {"block size of null", [&] { int w, h; return qvRSGetBlockSize(nullptr, &w, &h) != 0 && qvRSGetBlockSize(band_, nullptr, &h) != 0; }},
      {"open shared of null or a band", [&] { return !qvRSOpenShared(nullptr) && !qvRSOpenShared(band_); }},
      {"open shared of an update handle", [&] { return !qvRSOpenShared(ds_); }},
      {"flush blocks of null or a dataset", [&] { return qvRSFlushBlocks(nullptr, 0, 0, 4, 4) != 0 && qvRSFlushBlocks(ds_, 0, 0, 4, 4) != 0; }},
      {"flush blocks negative size", [&] { return qvRSFlushBlocks(band_, 0, 0, -1, 4) != 0 && qvRSFlushBlocks(band_, 0, 0, 4, -1) != 0; }},
  };
  // EXPECT rather than ASSERT, so one accepted bad call does not hide the rows after it; the label
  // names the row that failed.
  for (const auto& c : cases) EXPECT_TRUE(c.refused()) << c.what;
  // Covers the window as well as the guard zone, since a refused read may not deliver even part of
  // its cells.
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xabcd) << "buffer changed at " << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d[i], i + 1) << "outputs changed at " << i;

  // Null handles where nothing is returned must simply be ignored.
  qvRSClose(nullptr);
  // A band handle is the wrong kind for closing, as is a dataset handle for the instance release
  // below. If either call acted on it, the dataset could be gone and the size query at the end
  // would give 0 instead of 10.
  qvRSClose(band_);
  qvRSDelValueData(nullptr);
  qvRSApplyGeoTransform(nullptr, 0, 0, p, p);
  _ReleaseRasterAdaptInstance(nullptr);
  _ReleaseRasterAdaptInstance(ds_);
  EXPECT_EQ(qvRSGetRasterXSize(ds_), 10);  // still open and usable
}

// The band, window and buffer are all valid, so the access mode is the only reason left for a
// refusal.
TEST_F(BadInput, WritesToReadOnlyDatasetsAreRefused) {
  const std::string path = dir_.file("ro.tif");
  // The file only has to exist, so the new handle is closed at once. Should creation fail, closing
  // null does nothing and the ASSERT after the open reports it.
  qvRSClose(Create("GTiff", path, 4, 4, 1, QVRS_UInt16));
  void* ro = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(ro, nullptr);
  uint16_t v[4] = {1, 2, 3, 4};
  EXPECT_NE(qvRSRasterIO(qvRSGetRasterBand(ro, 1), QVRS_Write, 0, 0, 2, 2, v, 2, 2, QVRS_UInt16, 0, 0), 0);
  EXPECT_NE(std::string(qvRSGetLastErrorMsg()), "");
  qvRSClose(ro);
}

// GDAL reports a failed creation on stderr unless silenced; nothing may reach the console, and
// the reason must still be retrievable.
TEST_F(BadInput, GdalMessagesStayOffTheConsole) {
  const std::string capture = dir_.file("stderr.txt");
  // Empties anything already buffered to the real stderr; otherwise it would land in the capture
  // file and look like output of the calls under test.
  std::fflush(stderr);
  const int saved = dup(2);
  FILE* f = std::fopen(capture.c_str(), "w");
  // The last ASSERT before descriptor 2 is redirected. Between the redirection and its undoing no
  // check may return early, or stderr would stay pointed at the capture file for the tests that
  // follow.
  ASSERT_TRUE(f && saved >= 0);
  // Swapping the descriptor instead of the stream also catches output that C or C++ library code
  // writes to stderr by another route.
  dup2(fileno(f), 2);
  void* ds = qvRSCreate(qvRSGetDriverByName("GTiff"), dir_.file("no/such/x.tif").c_str(), 4, 4, 1,
                        QVRS_Byte, nullptr, nullptr);
  void* junk = qvRSOpen(dir_.file("junk.tif").c_str(), QVRS_Update, nullptr);
  // Pushes buffered text into the capture file while descriptor 2 still points there; flushed
  // after the restore, it would reach the console and the test would miss it.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(f);
  EXPECT_EQ(ds, nullptr);
  EXPECT_EQ(junk, nullptr);
  EXPECT_EQ(quel_test::ReadFileBytes(capture), "");
  // Silence alone is not enough: the reason for the latest failure must still be available to the
  // caller.
  EXPECT_NE(std::string(qvRSGetLastErrorMsg()), "");
}

}  // namespace
