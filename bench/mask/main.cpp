// Mask application: the cell method on a same-grid mask against the resampling method (on the
// same pair and with a coarse mask on another grid) and against numpy, in the same run.
//
// usage: bench_mask [--size N] [--repeat R] [--dir FOLDER]
// Ratios above 1 mean the first named is faster. Targets: same-grid cells at least as fast as
// numpy; resampling a mask of N/4 x N/4 cells at most 3x the same-grid time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/mask/bench_support.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"

namespace fs = std::filesystem;
using benchsupport::Now;

namespace {

constexpr double kCell = 250.0;
// kX0 and kY0 are the left and top edges, as WriteRaster expects them. The product and the
// same-grid mask share them, and the coarse mask is offset from them.
constexpr double kX0 = 443250.0;
constexpr double kY0 = 5559750.0;
// Parallel to kOn, entry by entry. The length 3 passed in TimeOurs and the code list given to the
// numpy peer in main must change together with these arrays.
const int32_t kCodes[] = {255, 254, 253};
const int32_t kOn[] = {1, 1, 1};

// About 8% cloud, 4% water, 2% no data, in 8 x 8 patches as clouds come.
double MaskValue(int c, int r) {
  // Integer division gives columns 0 to 7 the same value, and rows likewise, so a whole patch
  // shares one draw.
  const unsigned pick = static_cast<unsigned>(benchsupport::Mix(c / 8, r / 8) % 100);
  // The limits are cumulative: 0 to 7 is cloud, 8 to 11 water, 12 and 13 no data, and the other 86
  // of 100 leave the cell at 0.
  return pick < 8 ? 255 : pick < 12 ? 254 : pick < 14 ? 253 : 0;
}

using MaskFunction = int32_t (*)(void*, void*, const int32_t*, const int32_t*, int32_t);

// Masks a fresh copy of the product; seconds of the call, or -1.
double TimeOurs(MaskFunction apply, const std::string& product, const std::string& mask,
                const std::string& work) {
  // The image is masked in place, so every run needs an unmasked copy, or later rounds would work
  // on cells already changed. Copying happens before the clock starts.
  fs::copy_file(product, work, fs::copy_options::overwrite_existing);
  // GDAL keeps side information such as statistics in this file, and one left by an earlier round
  // would be read along with the new copy.
  fs::remove(work + ".aux.xml");
  void* image = qvRSOpen(work.c_str(), QVRS_Update, nullptr);
  void* m = qvRSOpen(mask.c_str(), QVRS_ReadOnly, nullptr);
  if (!image || !m) return -1;
  const double start = Now();
  const int32_t code = apply(image, m, kCodes, kOn, 3);
  qvRSClose(image);  // the write-back is part of the work
  const double seconds = Now() - start;
  qvRSClose(m);
  return code == 0 ? seconds : -1;
}


// Counts unequal cells. Rasters that are empty or of different lengths return the largest size_t,
// so a failed comparison can't look like 0 differences.
size_t Differences(const std::string& a, const std::string& b) {
  const std::vector<double> x = benchsupport::Band1(a), y = benchsupport::Band1(b);
  if (x.size() != y.size() || x.empty()) return static_cast<size_t>(-1);
  size_t n = 0;
  for (size_t i = 0; i < x.size(); ++i) n += x[i] != y[i];
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  benchsupport::SingleBlasThread(argv);
  int size = 8000;
  int repeat = 3;
  std::string dir = (fs::temp_directory_path() / "quel_bench_mask").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size")) size = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  if (size < 8 || repeat < 1) {
    std::fprintf(stderr, "usage: bench_mask [--size N>=8] [--repeat R>=1] [--dir FOLDER]\n");
    return 2;
  }
  QuelSetProgressDisplay(0);
  fs::create_directories(dir);
  const std::string product = dir + "/product.tif";
  const std::string same = dir + "/mask_same.tif";
  const std::string coarse = dir + "/mask_coarse.tif";
  // The extra cell makes up for the division's remainder and for the half-cell shift. With size 11
  // there are 3 cells of 1000, which reach 2875 past the product's left edge, while the product is
  // 2750 wide.
  const int coarseSize = size / 4 + 1;
  std::printf("writing a %d x %d UInt16 product, a same-grid mask and a %d x %d mask on a grid "
              "shifted by half a cell in %s\n", size, size, coarseSize, coarseSize, dir.c_str());
  // The && chain stops at the first raster that fails. The coarse mask samples MaskValue at every
  // fourth column and row, so its cells 0 and 1 both fall in the first 8-cell patch and the
  // pattern stays that of the fine mask. Its origin lies 125 to the left and 125 up.
  const bool written =
      benchsupport::WriteRaster(product, size, size, 1, QVRS_UInt16, kX0, kY0, kCell,
                                [&](int, int r, double* row) {
                                  for (int c = 0; c < size; ++c)
                                    row[c] = static_cast<double>(benchsupport::Mix(c, r) % 10000);
                                }) &&
      benchsupport::WriteRaster(same, size, size, 1, QVRS_Byte, kX0, kY0, kCell,
                                [&](int, int r, double* row) {
                                  for (int c = 0; c < size; ++c) row[c] = MaskValue(c, r);
                                }) &&
      benchsupport::WriteRaster(coarse, coarseSize, coarseSize, 1, QVRS_Byte, kX0 - kCell / 2,
                                kY0 + kCell / 2, 4 * kCell, [&](int, int r, double* row) {
                                  for (int c = 0; c < coarseSize; ++c)
                                    row[c] = MaskValue(4 * c, 4 * r);
                                });
  if (!written) {
    std::fprintf(stderr, "cannot write the inputs\n");
    return 1;
  }

  const std::string script = (fs::path(__FILE__).parent_path() / "peer_mask.py").string();
  std::vector<double> cells, resampleSame, resampleCoarse, numpy;
  for (int k = 0; k < repeat; ++k) {
    // Each method has a work file of its own, so the results of the last round are still there for
    // the cell counts at the end.
    cells.push_back(TimeOurs(quelMaskByV7x, product, same, dir + "/cells.tif"));
    resampleSame.push_back(TimeOurs(quelMaskByResample, product, same, dir + "/resample.tif"));
    resampleCoarse.push_back(TimeOurs(quelMaskByResample, product, coarse, dir + "/coarse.tif"));
    // The peer gets no separate output path: it works on this copy, which has to be fresh each
    // round like ours.
    fs::copy_file(product, dir + "/numpy.tif", fs::copy_options::overwrite_existing);
    numpy.push_back(benchsupport::RunPeer(script, {dir + "/numpy.tif", same, "255,254,253"},
                                          dir + "/peer_time.txt"));
  }
  // Checked before any median is taken, since a -1 would sort first and shift the middle element.
  for (const auto* v : {&cells, &resampleSame, &resampleCoarse, &numpy}) {
    for (double s : *v) {
      if (s < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
      }
    }
  }
  // tc, the same-grid cell time, is the divisor of all three ratios below.
  const double tc = benchsupport::Median(cells), trs = benchsupport::Median(resampleSame);
  const double trc = benchsupport::Median(resampleCoarse), tn = benchsupport::Median(numpy);
  std::printf("median of %d runs, %d x %d cells\n", repeat, size, size);
  std::printf("  same-grid cells vs numpy:            %.2fx (%.3f s vs %.3f s; target >= 1)\n",
              tn / tc, tc, tn);
  std::printf("  same-grid cells vs resample, same mask: %.2fx (%.3f s vs %.3f s)\n", trs / tc,
              tc, trs);
  // Unlike the two lines above, a lower figure is better here: 3 s against 1 s gives 3.00, just
  // within the target.
  std::printf("  resample with a %d x %d mask / same-grid cells: %.2f (%.3f s; target <= 3)\n",
              coarseSize, coarseSize, trc / tc, trc);
  // Compares whole rasters only after all timing is finished. The second count shows where
  // resampling departs from numpy although the mask is the same.
  std::printf("  cells differing from numpy: %zu; resample (same mask) from numpy: %zu\n",
              Differences(dir + "/cells.tif", dir + "/numpy.tif"),
              Differences(dir + "/resample.tif", dir + "/numpy.tif"));
  // Missed targets and differing cells are only printed, so a caller has to read the output to
  // learn of them.
  return 0;
}
