// The LAI and RVI steps on one gridded image against their own I/O cost: the same bands read and
// an output of the same type and size written, nothing computed.
//
// usage: bench_steps IMAGE LANDCOVER LUT [--runs N] [--dir FOLDER]
// IMAGE is a gridded image (red band 1, NIR band 2, as the 250 m image of a batch), LANDCOVER
// the 1 km land-cover raster and LUT the look-up table (`quelmodis demo` writes both). Prints the
// median of N runs (5) of each and the ratio step / I/O (target: at most 1.5). Run it under
// `taskset -c 0,1` for the 2-core figures. It re-runs itself with OPENBLAS_NUM_THREADS=1.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/mask/bench_support.h"
#include "quelModisProduction.h"
#include "quelRasterData.h"

namespace {

constexpr int kBlock = 1024;

double Seconds(const std::function<bool()>& run) {
  const auto start = std::chrono::steady_clock::now();
  if (!run()) {
    std::fprintf(stderr, "failed: %s\n", qvRSGetLastErrorMsg());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Reads `bands` of the image block by block (and the land cover whole, when given) and writes a
// Float32 raster of the image's size from the first band's samples.
bool CopyOnly(const std::string& imagePath, const std::string& landCoverPath,
              const std::vector<int>& bands, const std::string& outputPath) {
  void* image = qvRSOpen(imagePath.c_str(), QVRS_ReadOnly, nullptr);
  if (!image) return false;
  const int width = qvRSGetRasterXSize(image);
  const int height = qvRSGetRasterYSize(image);
  bool ok = true;
  if (!landCoverPath.empty()) {
    void* cover = qvRSOpen(landCoverPath.c_str(), QVRS_ReadOnly, nullptr);
    ok = cover != nullptr;
    if (ok) {
      const int cw = qvRSGetRasterXSize(cover);
      const int chh = qvRSGetRasterYSize(cover);
      std::vector<unsigned char> all(static_cast<size_t>(cw) * chh);
      ok = qvRSRasterIO(qvRSGetRasterBand(cover, 1), QVRS_Read, 0, 0, cw, chh, all.data(), cw,
                        chh, QVRS_Byte, 0, 0) == 0;
      qvRSClose(cover);
    }
  }
  void* output = qvRSCreate(qvRSGetDriverByName("GTiff"), outputPath.c_str(), width, height, 1,
                            QVRS_Float32, nullptr, nullptr);
  if (!output) ok = false;
  std::vector<std::vector<float>> blocks(bands.size(), std::vector<float>(kBlock * kBlock));
  for (int y = 0; ok && y < height; y += kBlock) {
    for (int x = 0; ok && x < width; x += kBlock) {
      const int w = std::min(kBlock, width - x);
      const int h = std::min(kBlock, height - y);
      for (size_t b = 0; ok && b < bands.size(); ++b) {
        ok = qvRSRasterIO(qvRSGetRasterBand(image, bands[b]), QVRS_Read, x, y, w, h,
                          blocks[b].data(), w, h, QVRS_Float32, 0, 0) == 0;
      }
      ok = ok && qvRSRasterIO(qvRSGetRasterBand(output, 1), QVRS_Write, x, y, w, h,
                              blocks[0].data(), w, h, QVRS_Float32, 0, 0) == 0;
    }
  }
  if (output && qvRSClose(output) != 0) ok = false;
  qvRSClose(image);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  benchsupport::SingleBlasThread(argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_steps IMAGE LANDCOVER LUT [--runs N] [--dir FOLDER]\n");
    return 2;
  }
  const std::string imagePath = argv[1], landCoverPath = argv[2], lut = argv[3];
  int runs = 5;
  std::string dir = "/tmp/quel_bench_steps";
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--dir") dir = argv[i + 1];
  }
  std::filesystem::create_directories(dir);
  const std::string out = dir + "/out.tif";
  auto fresh = [&] { std::filesystem::remove(out), std::filesystem::remove(out + ".aux.xml"); };

  void* image = qvRSOpen(imagePath.c_str(), QVRS_ReadOnly, nullptr);
  void* cover = qvRSOpen(landCoverPath.c_str(), QVRS_ReadOnly, nullptr);
  if (!image || !cover) {
    std::fprintf(stderr, "cannot open the image or the land cover: %s\n", qvRSGetLastErrorMsg());
    return 1;
  }
  std::vector<double> laiIo, lai, rviIo, rvi, statistics;
  for (int r = 0; r < runs; ++r) {
    fresh();
    laiIo.push_back(Seconds([&] { return CopyOnly(imagePath, landCoverPath, {1, 2}, out); }));
    fresh();
    lai.push_back(Seconds([&] {
      const tagLaiParam bands{1, 2};
      return quelLaiProduction(image, cover, out.c_str(), "GTiff", QVRS_Float32, lut.c_str(),
                               nullptr, &bands, nullptr) == 0;
    }));
    fresh();
    rviIo.push_back(Seconds([&] { return CopyOnly(imagePath, "", {1, 2}, out); }));
    fresh();
    rvi.push_back(Seconds([&] {
      const tagRviParam bands{1, 2};
      return quelRviProduction(image, nullptr, out.c_str(), "GTiff", QVRS_Float32, nullptr,
                               &bands, nullptr) == 0;
    }));
    // What reading the statistics back costs, the pass LAI now does while writing.
    void* written = qvRSOpen(out.c_str(), QVRS_Update, nullptr);
    statistics.push_back(Seconds([&] {
      return written && qvRSCalRasterStatistics(qvRSGetRasterBand(written, 1), 1) == 0;
    }));
    qvRSClose(written);
  }
  std::printf("%s: %d x %d cells, median of %d runs\n", imagePath.c_str(),
              qvRSGetRasterXSize(image), qvRSGetRasterYSize(image), runs);
  std::printf("%-5s %10s %10s %8s\n", "step", "step s", "I/O s", "step/IO");
  std::printf("%-5s %10.3f %10.3f %7.2fx\n", "lai", Median(lai), Median(laiIo),
              Median(lai) / Median(laiIo));
  std::printf("%-5s %10.3f %10.3f %7.2fx\n", "rvi", Median(rvi), Median(rviIo),
              Median(rvi) / Median(rviIo));
  const double cells = static_cast<double>(qvRSGetRasterXSize(image)) * qvRSGetRasterYSize(image);
  std::printf("statistics read back from the Float32 output: %.3f s (%.3f s per 31 M cells)\n",
              Median(statistics), Median(statistics) * 31e6 / cells);
  qvRSClose(cover);
  qvRSClose(image);
  fresh();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS %.0f MB (target for each step: at most 1.5x its I/O)\n",
              usage.ru_maxrss / 1024.0);
  return 0;
}
