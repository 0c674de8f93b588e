// NDVI on a two-band UInt16 GeoTIFF (with fill pixels) to Byte: the band-math engine against a
// hand-written threaded loop over GDAL, gdal_calc.py and a numpy script. Every run is a child
// process, timed from outside and measured for peak resident memory; the outputs must agree.
//
//   bench_ndvi [--size N] [--dir FOLDER] [--repeat R]
//
// Internal modes (the program runs itself): --child ours IN OUT, --child loop IN OUT THREADS.
#include <gdal_priv.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quelImgProc.h"
#include "quelRasterData.h"

extern char** environ;

namespace {

constexpr int kFill = 65535;

// The vegetation products' formula with unit scales and zero offsets substituted.
const char* const kFormula =
    "IF((I1=65535)OR(I2=65535),253,(IF((((1.000000)*(I1-(0.000000))-(1.000000)*(I2-(0.000000)))"
    "<0),0,\t\t\t\t\t\t  100*(((1.000000)*(I1-(0.000000))-(1.000000)*(I2-(0.000000)))/"
    "((1.000000)*(I1-(0.000000))+(1.000000)*(I2-(0.000000)))))))";

// The same arithmetic for numpy (gdal_calc.py and the script): A is NIR, B red.
const char* const kNumpyExpr =
    "numpy.where((A==65535)|(B==65535),253,numpy.where((1.0*A-1.0*B)<0,0,"
    "100*((1.0*A-1.0*B)/(1.0*A+1.0*B))))";

const char* const kNumpyScript = R"(import sys
import numpy
from osgeo import gdal
gdal.UseExceptions()
src = gdal.Open(sys.argv[1])
A = src.GetRasterBand(1).ReadAsArray()
B = src.GetRasterBand(2).ReadAsArray()
with numpy.errstate(divide='ignore', invalid='ignore'):
    R = EXPR
out = gdal.GetDriverByName('GTiff').Create(sys.argv[2], src.RasterXSize, src.RasterYSize, 1, gdal.GDT_Byte)
out.SetGeoTransform(src.GetGeoTransform())
out.SetProjection(src.GetProjection())
out.GetRasterBand(1).WriteArray(R)
out = None
)";

// GDAL's double-to-Byte conversion: NaN to 0, saturation, halves away from zero.
inline uint8_t ToByte(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v + 0.5);
}

inline double Ndvi(double n, double r) {
  if (n == kFill || r == kFill) return 253;
  const double d = n - r;
  if (d < 0) return 0;
  return 100 * (d / (n + r));
}

// Synthetic scene: smooth fields, columns of fill in NIR, scattered fill in red, and pixels where
// red exceeds NIR. Laid out as the gridding tool writes its images: striped, band-interleaved.
void MakeInput(const std::string& path, int size) {
  GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
  const char* options[] = {"INTERLEAVE=BAND", nullptr};
  GDALDataset* ds = drv->Create(path.c_str(), size, size, 2, GDT_UInt16,
                                const_cast<char**>(options));
  if (!ds) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    std::exit(1);
  }
  double gt[6] = {500000, 250, 0, 4000000, 0, -250};
  ds->SetGeoTransform(gt);
  std::vector<uint16_t> nir(size), red(size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      nir[x] = static_cast<uint16_t>(1500 + (x * 7 + y * 13) % 4000);
      red[x] = static_cast<uint16_t>(800 + (x * 11 + y * 3) % 3000);
      if (x % 1000 == 17) nir[x] = kFill;
      if ((x + 3 * y) % 101 == 0) red[x] = kFill;
    }
    if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, y, size, 1, nir.data(), size, 1, GDT_UInt16, 0,
                                       0, nullptr) != CE_None ||
        ds->GetRasterBand(2)->RasterIO(GF_Write, 0, y, size, 1, red.data(), size, 1, GDT_UInt16, 0,
                                       0, nullptr) != CE_None) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
  }
  GDALClose(ds);
}

int ChildOurs(const char* in, const char* out) {
  void* ds = qvRSOpen(in, QVRS_ReadOnly, nullptr);
  if (!ds) return 2;
  const int32_t bands[] = {1, 2};
  const int32_t rc = quelSigleImgFormular(ds, bands, 2, nullptr, kFormula, "NDVI", out, QVRS_Byte,
                                          "GTiff", nullptr);
  qvRSClose(ds);
  return rc == 0 ? 0 : 3;
}

// The straightforward peer: each thread has its own read handle and takes row windows in turn;
// writes go through the one output handle under a lock.
int ChildLoop(const char* in, const char* out, int threads) {
  GDALAllRegister();
  if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr)) GDALSetCacheMax64(64LL << 20);
  GDALDataset* src = static_cast<GDALDataset*>(GDALOpen(in, GA_ReadOnly));
  if (!src) return 2;
  const int w = src->GetRasterXSize(), h = src->GetRasterYSize();
  GDALDataset* dst = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(out, w, h, 1,
                                                                               GDT_Byte, nullptr);
  if (!dst) return 2;
  double gt[6];
  if (src->GetGeoTransform(gt) == CE_None) dst->SetGeoTransform(gt);
  GDALClose(src);
  constexpr int kRows = 256;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex writeLock;
  auto work = [&] {
    GDALDataset* s = static_cast<GDALDataset*>(GDALOpen(in, GA_ReadOnly));
    if (!s) {
      failed = true;
      return;
    }
    std::vector<uint16_t> a(static_cast<size_t>(w) * kRows), b(a.size());
    std::vector<uint8_t> o(a.size());
    for (int y; (y = next.fetch_add(kRows)) < h;) {
      const int rows = std::min(kRows, h - y);
      const size_t n = static_cast<size_t>(w) * rows;
      if (s->GetRasterBand(1)->RasterIO(GF_Read, 0, y, w, rows, a.data(), w, rows, GDT_UInt16, 0,
                                        0, nullptr) != CE_None ||
          s->GetRasterBand(2)->RasterIO(GF_Read, 0, y, w, rows, b.data(), w, rows, GDT_UInt16, 0,
                                        0, nullptr) != CE_None) {
        failed = true;
        break;
      }
      for (size_t i = 0; i < n; ++i) o[i] = ToByte(Ndvi(a[i], b[i]));
      std::lock_guard<std::mutex> lock(writeLock);
      if (dst->GetRasterBand(1)->RasterIO(GF_Write, 0, y, w, rows, o.data(), w, rows, GDT_Byte, 0,
                                          0, nullptr) != CE_None) {
        failed = true;
        break;
      }
    }
    GDALClose(s);
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  GDALClose(dst);
  return failed ? 3 : 0;
}

struct RunResult {
  bool ok = false;
  double seconds = 0;
  long peakKb = 0;
};

// Peak memory comes from /usr/bin/time, a small process that forks the run: a child spawned
// straight from this program would inherit this program's size in its peak figure.
RunResult Spawn(const std::vector<std::string>& args, const std::string& peakFile) {
  std::vector<std::string> full;
  const bool timed = access("/usr/bin/time", X_OK) == 0;
  if (timed) full = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  RunResult r;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return r;
  int status = 0;
  struct rusage use {};
  if (wait4(pid, &status, 0, &use) != pid) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peakKb = use.ru_maxrss;
  if (timed) {
    std::ifstream in(peakFile);
    long kb = 0;
    if (in >> kb) r.peakKb = kb;
  }
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

RunResult Best(const std::vector<std::string>& args, int repeat, const char* name,
               const std::string& peakFile) {
  RunResult best;
  for (int i = 0; i < repeat; ++i) {
    const RunResult r = Spawn(args, peakFile);
    if (!r.ok) {
      std::fprintf(stderr, "%s failed\n", name);
      return r;
    }
    if (!best.ok || r.seconds < best.seconds) best = r;
  }
  return best;
}

// Largest absolute difference between two Byte rasters of the same size; -1 if unreadable.
int MaxDifference(const std::string& a, const std::string& b) {
  GDALDataset* da = static_cast<GDALDataset*>(GDALOpen(a.c_str(), GA_ReadOnly));
  GDALDataset* db = static_cast<GDALDataset*>(GDALOpen(b.c_str(), GA_ReadOnly));
  int worst = -1;
  if (da && db && da->GetRasterXSize() == db->GetRasterXSize() &&
      da->GetRasterYSize() == db->GetRasterYSize()) {
    const int w = da->GetRasterXSize(), h = da->GetRasterYSize();
    std::vector<uint8_t> ra(static_cast<size_t>(w) * 256), rb(ra.size());
    worst = 0;
    for (int y = 0; y < h && worst >= 0; y += 256) {
      const int rows = std::min(256, h - y);
      if (da->GetRasterBand(1)->RasterIO(GF_Read, 0, y, w, rows, ra.data(), w, rows, GDT_Byte, 0,
                                         0, nullptr) != CE_None ||
          db->GetRasterBand(1)->RasterIO(GF_Read, 0, y, w, rows, rb.data(), w, rows, GDT_Byte, 0,
                                         0, nullptr) != CE_None) {
        worst = -1;
        break;
      }
      for (size_t i = 0; i < static_cast<size_t>(w) * rows; ++i) {
        worst = std::max(worst, std::abs(int(ra[i]) - int(rb[i])));
      }
    }
  }
  if (da) GDALClose(da);
  if (db) GDALClose(db);
  return worst;
}

bool InputReady(const std::string& path, int size) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
  if (!ds) return false;
  const bool ok = ds->GetRasterXSize() == size && ds->GetRasterYSize() == size &&
                  ds->GetRasterCount() == 2;
  GDALClose(ds);
  return ok;
}

std::string FindGdalCalc() {
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
      const size_t end = p.find(':', start);
      const std::string dir = p.substr(start, end == std::string::npos ? end : end - start);
      const std::string candidate = (dir.empty() ? "." : dir) + "/gdal_calc.py";
      if (access(candidate.c_str(), R_OK) == 0) return candidate;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return access("/usr/bin/gdal_calc.py", R_OK) == 0 ? "/usr/bin/gdal_calc.py" : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--child") == 0) {
    if (std::strcmp(argv[2], "ours") == 0) return ChildOurs(argv[3], argv[4]);
    if (std::strcmp(argv[2], "loop") == 0 && argc >= 6) {
      return ChildLoop(argv[3], argv[4], std::atoi(argv[5]));
    }
    return 2;
  }
  int size = 8000, repeat = 3;
  std::string dir = "/tmp/quel_bench_ndvi";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      size = std::atoi(argv[++i]);
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--size N] [--dir FOLDER] [--repeat R]\n", argv[0]);
      return 2;
    }
  }
  if (size < 16) size = 16;
  // Every process of the comparison, ours and the peers, without OpenBLAS spinning threads.
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  mkdir(dir.c_str(), 0755);
  GDALAllRegister();
  const std::string input = dir + "/ndvi_input_" + std::to_string(size) + "_band.tif";
  if (!InputReady(input, size)) {
    std::printf("creating %s (%d x %d, 2 x UInt16)\n", input.c_str(), size, size);
    MakeInput(input, size);
  }
  const std::string script = dir + "/ndvi_numpy.py";
  {
    std::string text = kNumpyScript;
    text.replace(text.find("EXPR"), 4, kNumpyExpr);
    std::ofstream(script) << text;
  }
  const std::string self = "/proc/self/exe";
  char exe[4096] = {};
  if (readlink(self.c_str(), exe, sizeof exe - 1) <= 0) return 2;
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 16);
  const std::string python = "/usr/bin/python3";
  const std::string calc = FindGdalCalc();

  struct Entry {
    const char* name;
    std::string out;
    std::vector<std::string> args;
    RunResult result;
  };
  std::vector<Entry> entries = {
      {"engine (ours)", dir + "/out_ours.tif", {}, {}},
      {"C++ loop over GDAL", dir + "/out_loop.tif", {}, {}},
      {"gdal_calc.py", dir + "/out_calc.tif", {}, {}},
      {"numpy over GDAL arrays", dir + "/out_numpy.tif", {}, {}},
  };
  entries[0].args = {exe, "--child", "ours", input, entries[0].out};
  entries[1].args = {exe, "--child", "loop", input, entries[1].out, std::to_string(threads)};
  if (!calc.empty()) {
    entries[2].args = {python, calc, "-A", input, "--A_band=1", "-B", input, "--B_band=2",
                       "--outfile=" + entries[2].out, "--type=Byte", "--hideNoData",
                       "--overwrite", std::string("--calc=") + kNumpyExpr, "--quiet"};
  }
  entries[3].args = {python, script, input, entries[3].out};

  for (Entry& e : entries) {
    if (e.args.empty()) {
      std::printf("%-24s not found, skipped\n", e.name);
      continue;
    }
    std::remove(e.out.c_str());
    e.result = Best(e.args, repeat, e.name, dir + "/peak.txt");
  }
  if (!entries[0].result.ok) return 1;
  const double ours = entries[0].result.seconds;
  std::printf("\nNDVI %d x %d, UInt16 -> Byte, best of %d, %d threads for the C++ loop\n", size,
              size, repeat, threads);
  std::printf("%-24s %9s %12s %12s %10s\n", "run", "seconds", "peer/ours", "peak MB", "max diff");
  bool agree = true;
  for (Entry& e : entries) {
    if (!e.result.ok) continue;
    const int diff = &e == &entries[0] ? 0 : MaxDifference(entries[0].out, e.out);
    if (diff < 0 || diff > 1) agree = false;
    std::printf("%-24s %9.3f %12.2f %12.1f %10d\n", e.name, e.result.seconds,
                e.result.seconds / ours, e.result.peakKb / 1024.0, diff);
  }
  std::printf("outputs %s (max abs difference <= 1)\n", agree ? "agree" : "DISAGREE");
  return agree ? 0 : 1;
}
