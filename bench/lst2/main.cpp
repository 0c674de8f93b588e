// LST2 on a five-band image against a numpy implementation of the same per-pixel formula, in the
// same run.
//
// usage: bench_lst2 [--size N] [--repeat R] [--dir FOLDER]
// Target: at least 5x numpy's speed on 5000 x 5000 pixels.
#include <cmath>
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
#include "quelSettings.h"

namespace fs = std::filesystem;
using benchsupport::Now;

namespace {

// Raw counts around a vegetated scene: red, NIR, band 19, bands 31 and 32; 1% fill.
double Raw(int band, int c, int r) {
  // Bands run from 1 to 5, below the factor 7, so no two pairs of column and band share a first
  // argument: column 0 uses 1 to 5, column 1 uses 8 to 12.
  const uint64_t x = benchsupport::Mix(static_cast<uint64_t>(c) * 7 + band, r);
  // Drawn for each band separately, so a pixel can be fill in one band and valid in the others.
  if (x % 100 == 0) return 65535;
  // Runs from 0 to 0.999 in steps of 0.001. In band 4 a remainder of 500 gives 0.5 and a count of
  // 29500, which the thermal scale of 0.01 set in main turns into 295.
  const double u = static_cast<double>(x % 1000) / 1000.0;
  switch (band) {
    case 1: return 50 + 150 * u;
    case 2: return 200 + 300 * u;
    case 3: return 100 + 200 * u;
    case 4: return 28000 + 3000 * u;
    default: return 27800 + 3000 * u;
  }
}


}  // namespace

int main(int argc, char** argv) {
  // Comes first because it may restart the program from the top, and anything done before it would
  // be done twice. In the restarted process the variable is set and the call returns at once.
  benchsupport::SingleBlasThread(argv);
  int size = 5000;
  int repeat = 3;
  std::string dir = (fs::temp_directory_path() / "quel_bench_lst2").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size")) size = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  if (size < 1 || repeat < 1) {
    std::fprintf(stderr, "usage: bench_lst2 [--size N>=1] [--repeat R>=1] [--dir FOLDER]\n");
    return 2;
  }
  QuelSetProgressDisplay(0);
  fs::create_directories(dir);
  const std::string source = dir + "/source.tif";
  std::printf("writing a %d x %d five-band UInt16 image in %s\n", size, size, dir.c_str());
  // WriteRaster takes the top edge and subtracts the height, so size * 1000 puts the bottom edge
  // at 0.
  if (!benchsupport::WriteRaster(source, size, size, 5, QVRS_UInt16, 0, size * 1000.0, 1000.0,
                                 [&](int b, int r, double* row) {
                                   for (int c = 0; c < size; ++c) row[c] = Raw(b, c, r);
                                 })) {
    std::fprintf(stderr, "cannot write the image\n");
    return 1;
  }
  // The peer's scales: reflective 0.001, thermal 0.01.
  const std::string params = dir + "/lst2.ini";
  // Starts from no file, so that keys left by an earlier run in the same folder cannot mix with
  // these.
  fs::remove(params);
  {
    // The inner block ends the life of ini before the library is given the file's path.
    CIni ini;
    ini.SetPathName(params.c_str());
    for (const char* s : {"LST2 Nir Red Band", "LST2 Red Band", "LST2 19 Band"}) {
      ini.WriteDouble(s, "Scale", 0.001);
    }
    for (const char* s : {"LST2 31 Band", "LST2 32 Band"}) ini.WriteDouble(s, "Scale", 0.01);
  }
  // These are band numbers in the image, in the order NIR, red, 19, 31, 32. Raw puts red in band 1
  // and NIR in band 2, hence 2 before 1.
  const Lst2Param bands{2, 1, 3, 4, 5};
  void* src = qvRSOpen(source.c_str(), QVRS_ReadOnly, nullptr);
  if (!src) return 1;

  const std::string script = (fs::path(__FILE__).parent_path() / "peer_lst2.py").string();
  const std::string ours = dir + "/ours.tif";
  const std::string peer = dir + "/numpy.tif";
  std::vector<double> tOurs, tPeer;
  for (int k = 0; k < repeat; ++k) {
    // Removed before the clock starts, so each run creates its output anew and the deletion is not
    // timed.
    fs::remove(ours);
    const double start = Now();
    if (quelLst2Production(src, nullptr, ours.c_str(), "GTiff", QVRS_Float32, params.c_str(),
                           &bands, nullptr) != 0) {
      std::fprintf(stderr, "quelLst2Production failed\n");
      return 1;
    }
    tOurs.push_back(Now() - start);
    tPeer.push_back(benchsupport::RunPeer(script, {source, peer}, dir + "/peer_time.txt"));
    // A negative time means that the peer failed, and it must not reach the median.
    if (tPeer.back() < 0) return 1;
  }
  qvRSClose(src);

  const std::vector<double> a = benchsupport::Band1(ours), b = benchsupport::Band1(peer);
  // Outputs that are empty or of different lengths give infinity here, so they can't be reported
  // as agreeing.
  double worst = a.size() == b.size() && !a.empty() ? 0 : INFINITY;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (std::isfinite(a[i]) || std::isfinite(b[i])) worst = std::fmax(worst, std::fabs(a[i] - b[i]));
  }
  // Median takes the element at index n / 2 of the sorted times, so an even count yields the upper
  // of the two middle ones: 1, 2, 3, 4 gives 3.
  const double to = benchsupport::Median(tOurs), tp = benchsupport::Median(tPeer);
  std::printf("median of %d runs, %d x %d pixels\n", repeat, size, size);
  std::printf("  LST2 vs numpy: %.2fx (%.3f s vs %.3f s; target >= 5)\n", tp / to, to, tp);
  std::printf("  largest difference from numpy: %g K\n", worst);
  // Reports only that the runs completed: the speed ratio and the largest difference are printed
  // and do not change the status.
  return 0;
}
