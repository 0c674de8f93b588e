/*
 * Computes a Byte NDVI raster with a pool of worker threads and one writer, the calling thread.
 * Workers claim blocks of 64 rows in order, read both bands, compute the pixels and leave the
 * result in a ring of slots; the writer takes the slots in block order and frees them. One mutex
 * guards the counters, the slot states and the failure flag, and one condition variable wakes both
 * sides. A failure on either side ends both loops.
 */
#include "bench/ndvi/hand_loop.h"

#include <gdal_priv.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quel_bench {
namespace {

constexpr int kFill = 65535;

int AffinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// A ring entry: block tells which block out belongs to, and the initial -1 matches none.
struct Slot {
  int block = -1;
  bool done = false;
  std::vector<uint8_t> out;
};

}  // namespace

// For n = 3000 and r = 1000, d is 2000 and v is 100 * (2000 / 4000) = 50.
uint8_t NdviByte(uint16_t n, uint16_t r) {
  const double d = double(n) - double(r);
  const double v = 100 * (d / (double(n) + double(r)));
  // v lies in [0, 100] or is NaN (0 / 0) where d >= 0; NaN and d < 0 give 0.
  const double kept = (v > 0) & (d >= 0) ? v : 0.0;
  // kept is never negative, so adding 0.5 and truncating rounds halves up: 12.5 becomes 13.
  const int rounded = static_cast<int>(kept + 0.5);
  const int value = (n == kFill) | (r == kFill) ? 253 : rounded;
  return static_cast<uint8_t>(value);
}

void NdviBytes(const uint16_t* nir, const uint16_t* red, std::size_t n, uint8_t* out) {
  for (std::size_t k = 0; k < n; ++k) out[k] = NdviByte(nir[k], red[k]);
}

int RunHandLoop(const char* in, const char* out) {
  GDALAllRegister();
  if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr)) GDALSetCacheMax64(64LL << 20);
  GDALDataset* src = static_cast<GDALDataset*>(GDALOpen(in, GA_ReadOnly));
  if (!src) return 2;
  const int w = src->GetRasterXSize(), h = src->GetRasterYSize();
  // The engine's output layout, so that both write the same file.
  const char* options[] = {"TILED=YES",       "BLOCKXSIZE=256",   "BLOCKYSIZE=256",
                           "INTERLEAVE=BAND", "BIGTIFF=IF_SAFER", nullptr};
  GDALDataset* dst = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
      out, w, h, 1, GDT_Byte, const_cast<char**>(options));
  if (!dst) {
    GDALClose(src);
    return 2;
  }
  double gt[6];
  if (src->GetGeoTransform(gt) == CE_None) dst->SetGeoTransform(gt);
  dst->SetProjection(src->GetProjectionRef());
  // Each worker opens its own handle, since a GDAL dataset must not be used from several threads
  // at once.
  GDALClose(src);

  // Blocks of a quarter of an output tile row: small buffers start the pipeline soon and stay in
  // the caches; a ring of two blocks per thread bounds the memory. Tile rows go to the file as
  // they complete.
  constexpr int kRows = 64, kTileRows = 256;
  // Rounds up: 1000 rows give 16 blocks, the last with 40 rows.
  const int blocks = (h + kRows - 1) / kRows;
  const int threads = std::min(AffinityCores(), blocks);
  std::vector<Slot> ring(static_cast<size_t>(2 * threads));
  std::mutex m;
  std::condition_variable cv;
  int next = 0, written = 0;
  bool failed = false;

  auto work = [&] {
    // Straight into the buffers, past GDAL's process-wide block cache and its lock.
    CPLSetThreadLocalConfigOption("GTIFF_DIRECT_IO", "YES");
    GDALDataset* s = static_cast<GDALDataset*>(GDALOpen(in, GA_ReadOnly));
    std::vector<uint16_t> a, b;
    while (s) {
      int i;
      {
        std::unique_lock<std::mutex> lock(m);
        // Block i reuses the slot of block i - ring.size(), so it waits until that one is written:
        // with 8 slots, block 8 can start once written is 1.
        cv.wait(lock,
                [&] { return failed || next >= blocks || next < written + int(ring.size()); });
        if (failed || next >= blocks) break;
        i = next++;
      }
      Slot& slot = ring[i % ring.size()];
      const int y = i * kRows, rows = std::min(kRows, h - y);
      const size_t n = static_cast<size_t>(w) * rows;
      a.resize(n), b.resize(n), slot.out.resize(n);
      const bool ok = s->GetRasterBand(1)->RasterIO(GF_Read, 0, y, w, rows, a.data(), w, rows,
                                                    GDT_UInt16, 0, 0, nullptr) == CE_None &&
                      s->GetRasterBand(2)->RasterIO(GF_Read, 0, y, w, rows, b.data(), w, rows,
                                                    GDT_UInt16, 0, 0, nullptr) == CE_None;
      if (ok) {
        NdviBytes(a.data(), b.data(), n, slot.out.data());
      }
      {
        std::lock_guard<std::mutex> lock(m);
        slot.block = i;
        slot.done = ok;
        failed = failed || !ok;
      }
      cv.notify_all();
    }
    if (!s) {
      std::lock_guard<std::mutex> lock(m);
      // If no worker could open the input, the writer would otherwise wait forever for its first
      // block.
      failed = true;
    }
    cv.notify_all();
    if (s) GDALClose(s);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);

  GDALRasterBand* band = dst->GetRasterBand(1);
  for (int i = 0; i < blocks; ++i) {
    Slot& slot = ring[i % ring.size()];
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return failed || (slot.block == i && slot.done); });
      if (failed) break;
    }
    // The buffer is read outside the lock: a done slot belongs to the writer until written moves
    // on.
    const int y = i * kRows, rows = std::min(kRows, h - y);
    bool ok = band->RasterIO(GF_Write, 0, y, w, rows, slot.out.data(), w, rows, GDT_Byte, 0, 0,
                             nullptr) == CE_None;
    // Four blocks complete a tile row of 256; the last tile row may be shorter, hence the test
    // against h.
    if (ok && ((y + rows) % kTileRows == 0 || y + rows == h))
      ok = band->FlushCache(false) == CE_None;
    {
      std::lock_guard<std::mutex> lock(m);
      slot.done = false;
      ++written;
      failed = failed || !ok;
    }
    cv.notify_all();
  }
  for (std::thread& t : pool) t.join();
  // GDALClose writes what is still pending, so old errors are cleared first and a failure seen
  // afterwards comes from closing.
  CPLErrorReset();
  GDALClose(dst);
  const bool closed = CPLGetLastErrorType() != CE_Failure;
  return failed || !closed ? 3 : 0;
}

}  // namespace quel_bench
