// Shared pieces of the mask and LST2 benchmarks: one OpenBLAS thread, child processes for the
// Python peers, medians, and rasters written through the raster library.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "quelRasterData.h"

extern char** environ;

namespace benchsupport {

// libgdal may pull in OpenBLAS, which spins a thread per core unless told otherwise before it
// is loaded: re-run this program with OPENBLAS_NUM_THREADS=1 when it is not set.
inline void SingleBlasThread(char** argv) {
  if (std::getenv("OPENBLAS_NUM_THREADS")) return;
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  execv("/proc/self/exe", argv);
}

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs /usr/bin/python3 SCRIPT ARGS...; the script writes its own work time (seconds, without
// interpreter start and imports) to the last argument. Negative on failure.
inline double RunPeer(const std::string& script, std::vector<std::string> args,
                      const std::string& timeFile) {
  args.insert(args.begin(), {"/usr/bin/python3", script});
  args.push_back(timeFile);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "peer %s failed\n", script.c_str());
    return -1;
  }
  double seconds = -1;
  std::ifstream(timeFile) >> seconds;
  return seconds;
}

// A north-up raster of `bands` bands filled row strip by row strip by fill(band, row, values).
template <typename Fill>
bool WriteRaster(const std::string& path, int width, int height, int bands, QVRSDataType type,
                 double x0, double y0, double cell, Fill fill) {
  void* driver = qvRSGetDriverByName("GTiff");
  void* ds = driver ? qvRSCreate(driver, path.c_str(), width, height, bands, type, nullptr,
                                 nullptr)
                    : nullptr;
  if (!ds) return false;
  qvRSSetNewDefaultGcpPoint(ds, height, width, x0, y0 - height * cell, 1.0 / cell, 1.0 / cell);
  std::vector<double> row(static_cast<size_t>(width));
  bool ok = true;
  for (int b = 1; b <= bands && ok; ++b) {
    void* band = qvRSGetRasterBand(ds, b);
    for (int r = 0; r < height && ok; ++r) {
      fill(b, r, row.data());
      ok = qvRSRasterIO(band, QVRS_Write, 0, r, width, 1, row.data(), width, 1, QVRS_Float64, 0,
                        0) == 0;
    }
  }
  qvRSClose(ds);
  return ok;
}

// Band 1 of a raster as doubles; empty when it cannot be read.
inline std::vector<double> Band1(const std::string& path) {
  void* ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  if (!ds) return {};
  const int w = qvRSGetRasterXSize(ds), h = qvRSGetRasterYSize(ds);
  std::vector<double> v(static_cast<size_t>(w) * h);
  qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Read, 0, 0, w, h, v.data(), w, h, QVRS_Float64, 0,
               0);
  qvRSClose(ds);
  return v;
}

// Deterministic pseudo-random integers.
inline uint64_t Mix(uint64_t a, uint64_t b) {
  uint64_t x = (a + 1) * 0x9E3779B97F4A7C15ull ^ b * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 31;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 29);
}

}  // namespace benchsupport
