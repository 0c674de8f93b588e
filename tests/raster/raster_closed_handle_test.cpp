// Handles used after they were closed or released are refused: no freed memory is read (the
// ASan build would report it), the failure result comes back and the reason is kept.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "tests/raster/raster_fixture.h"

using namespace raster_test;

namespace {

std::string LastError() { return qvRSGetLastErrorMsg(); }

TEST(ClosedHandles, EveryKindIsRefusedAfterClose) {
  quel_test::TempDir dir;
  void* ds = Create("GTiff", dir.file("a.tif"), 8, 6, 2, QVRS_Byte);
  ASSERT_NE(ds, nullptr);
  void* band = qvRSGetRasterBand(ds, 2);
  void* cells = _CreateRasterAdaptInstance(ds, nullptr);
  ASSERT_TRUE(band && cells);
  double v = 7;
  ASSERT_EQ(v7x_rsGetCell(cells, 1, 0, 0, &v, nullptr), 0);  // the cells' token is now cached
  v = 7;

  qvRSClose(ds);
  uint8_t buf[4] = {1, 2, 3, 4};
  EXPECT_EQ(qvRSGetRasterXSize(ds), 0);
  EXPECT_EQ(LastError(), "not an open dataset handle (closed, or of another kind)");
  EXPECT_EQ(qvRSGetRasterBand(ds, 1), nullptr);
  EXPECT_NE(qvRSRasterIO(band, QVRS_Read, 0, 0, 2, 2, buf, 2, 2, QVRS_Byte, 0, 0), 0);
  EXPECT_EQ(LastError(), "not an open band handle (closed, or of another kind)");
  EXPECT_EQ(buf[0], 1);
  // The cell instance outlives its dataset, detached: open, but every cell is refused.
  EXPECT_NE(v7x_rsGetCell(cells, 1, 0, 0, &v, nullptr), 0);

  _ReleaseRasterAdaptInstance(cells);
  EXPECT_NE(v7x_rsGetCell(cells, 1, 0, 0, &v, nullptr), 0);
  EXPECT_EQ(LastError(), "not an open cell instance handle (closed, or of another kind)");
  EXPECT_NE(v7x_rsSetCell(cells, 1, 0, 0, 1), 0);
  EXPECT_NE(_FlushInstance(cells), 0);
  EXPECT_EQ(v, 7);
  // Closing or releasing twice is ignored.
  qvRSClose(ds);
  _ReleaseRasterAdaptInstance(cells);
}

// A closed handle never comes to name a dataset opened since (even one allocated where the old
// one was), and a close in one thread is seen by another that had just used the handle.
TEST(ClosedHandles, StayRefusedAcrossReopensAndThreads) {
  quel_test::TempDir dir;
  const std::string path = dir.file("b.tif");
  qvRSClose(Create("GTiff", path, 4, 4, 1, QVRS_UInt16));
  void* old = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(old, nullptr);
  qvRSClose(old);
  for (int i = 0; i < 20; ++i) {
    void* fresh = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(qvRSGetRasterXSize(fresh), 4);
    EXPECT_EQ(qvRSGetRasterXSize(old), 0);
    qvRSClose(fresh);
  }

  void* ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  void* cells = _CreateRasterAdaptInstance(ds, nullptr);
  ASSERT_TRUE(ds && cells);
  double v = 0;
  long before = -1, after = -1;
  bool used = false, released = false;
  std::mutex m;
  std::condition_variable cv;
  std::thread user([&] {
    const long first = v7x_rsGetCell(cells, 1, 1, 1, &v, nullptr);  // remembered by this thread
    std::unique_lock<std::mutex> lock(m);
    before = first;
    used = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    after = v7x_rsGetCell(cells, 1, 1, 1, &v, nullptr);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return used; });
    _ReleaseRasterAdaptInstance(cells);
    released = true;
    cv.notify_all();
  }
  user.join();
  EXPECT_EQ(before, 0);
  EXPECT_NE(after, 0);
  qvRSClose(ds);
}

}  // namespace
