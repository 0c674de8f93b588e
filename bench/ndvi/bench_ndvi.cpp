// NDVI on a two-band UInt16 GeoTIFF (with fill pixels) to Byte: the band-math engine against a
// careful hand-written threaded loop over GDAL, gdal_calc.py and a numpy script. Every run is a
// child process, timed from outside and measured for peak resident memory; the runs alternate,
// so that a busy machine slows them alike, and medians are compared. The loop's output must
// equal ours cell for cell.
//
// Three figures are printed, as every child first pays for loading libgdal and its libraries:
// the whole process; the work alone, which ours and the loop time themselves from just before
// opening the input to just after the output is closed (every byte written); and the start-up
// cost, a child that only loads and exits.
//
//   bench_ndvi [--size N]... [--dir FOLDER] [--repeat R] [--cores N] [--peers loop|all]
//
// --cores N pins every run to the first N cores of this process's set (as taskset -c 0,1 does
// for N = 2); running the program under taskset does the same. Internal modes (the program runs
// itself): --child ours IN OUT [WORKFILE], --child loop IN OUT [WORKFILE], --child idle.
#include <gdal_priv.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ndvi/child_runs.h"
#include "bench/ndvi/hand_loop.h"
#include "quelImgProc.h"
#include "quelRasterData.h"

namespace {

constexpr int kFill = 65535;
// Above this size numpy's whole-array temporaries would take several GB.
constexpr int kNumpyMaxSize = 8000;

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

// Synthetic scene: smooth fields, columns of fill in NIR, scattered fill in red, and pixels where
// red exceeds NIR. Laid out as the gridding tool writes its images: striped, band-interleaved.
void MakeInput(const std::string& path, int size) {
  GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
  const char* options[] = {"INTERLEAVE=BAND", "BIGTIFF=IF_SAFER", nullptr};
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

// Runs one of the timed children. With a work file, its work is timed from just before the
// input is opened to just after the output is closed; the drivers are registered before that,
// as part of start-up, alike for both (a second registration inside costs a tenth of a ms).
int RunTimedChild(int argc, char** argv) {
  const std::string mode = argv[2];
  if (mode == "idle") return 0;
  if (argc < 5 || (mode != "ours" && mode != "loop")) return 2;
  GDALAllRegister();
  const double t0 = quel_bench::NowSeconds();
  const int rc = mode == "ours" ? ChildOurs(argv[3], argv[4])
                                : quel_bench::RunHandLoop(argv[3], argv[4]);
  const double work = quel_bench::NowSeconds() - t0;
  if (rc == 0 && argc >= 6 && !quel_bench::WriteWorkSeconds(argv[5], work)) return 4;
  return rc;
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

// Keeps the first `cores` cores of this process's set; the runs inherit it.
bool PinTo(int cores) {
  cpu_set_t set, kept;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  CPU_ZERO(&kept);
  for (int c = 0, n = 0; c < CPU_SETSIZE && n < cores; ++c) {
    if (CPU_ISSET(c, &set)) CPU_SET(c, &kept), ++n;
  }
  return CPU_COUNT(&kept) == cores && sched_setaffinity(0, sizeof kept, &kept) == 0;
}

int AffinityCores() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

struct Entry {
  const char* name;
  std::string out;
  std::vector<std::string> args;
  quel_bench::Timings timings;
  std::string workFile;  // where the child reports its work; empty for the peers that do not
};

struct SizeResult {
  int size = 0;
  double ours = 0, loop = 0;          // medians of the whole processes
  double oursWork = 0, loopWork = 0;  // medians of the work alone
  double startup = 0;                 // median of a child that only loads and exits
  bool agree = true;
};

SizeResult RunSize(int size, const std::string& dir, int repeat, bool allPeers,
                   const std::string& exe, const std::string& script) {
  const std::string input = dir + "/ndvi_input_" + std::to_string(size) + "_band.tif";
  if (!InputReady(input, size)) {
    std::printf("creating %s (%d x %d, 2 x UInt16)\n", input.c_str(), size, size);
    MakeInput(input, size);
  }
  const std::string python = "/usr/bin/python3";
  const std::string calc = FindGdalCalc();
  std::vector<Entry> entries = {
      {"engine (ours)", dir + "/out_ours.tif", {}, {}, dir + "/work_ours.txt"},
      {"hand-written C++ loop", dir + "/out_loop.tif", {}, {}, dir + "/work_loop.txt"},
      {"gdal_calc.py", dir + "/out_calc.tif", {}, {}, ""},
      {"numpy over GDAL arrays", dir + "/out_numpy.tif", {}, {}, ""},
      {"start-up only", "", {}, {}, ""},
  };
  entries[0].args = {exe, "--child", "ours", input, entries[0].out, entries[0].workFile};
  entries[1].args = {exe, "--child", "loop", input, entries[1].out, entries[1].workFile};
  entries[4].args = {exe, "--child", "idle"};
  Entry& idle = entries[4];
  if (allPeers && !calc.empty()) {
    entries[2].args = {python, calc, "-A", input, "--A_band=1", "-B", input, "--B_band=2",
                       "--outfile=" + entries[2].out, "--type=Byte", "--hideNoData",
                       "--overwrite", std::string("--calc=") + kNumpyExpr, "--quiet"};
  }
  if (allPeers && size <= kNumpyMaxSize) entries[3].args = {python, script, input, entries[3].out};
  // Rounds of one run each, so that every entry meets the same load. Every run writes its output
  // afresh: the previous run's file is removed untimed, for ours and the peers alike, so that no
  // run pays for dropping an earlier result (64 MB of cached pages here).
  for (int round = 0; round < repeat; ++round) {
    for (Entry& e : entries) {
      if (e.args.empty() || !e.timings.ok()) continue;
      if (!e.out.empty()) std::remove(e.out.c_str());
      e.timings.Add(quel_bench::RunChild(e.args, dir + "/peak.txt", e.workFile));
      if (!e.timings.ok()) std::fprintf(stderr, "%s failed\n", e.name);
    }
  }
  SizeResult result;
  result.size = size;
  if (!entries[0].timings.ok() || !entries[1].timings.ok()) {
    result.agree = false;
    return result;
  }
  result.ours = entries[0].timings.Median();
  result.loop = entries[1].timings.Median();
  result.oursWork = entries[0].timings.WorkMedian();
  result.loopWork = entries[1].timings.WorkMedian();
  result.startup = idle.timings.ok() ? idle.timings.Median() : 0;
  std::printf("\nNDVI %d x %d, UInt16 -> Byte, median of %d runs, %d cores\n", size, size, repeat,
              AffinityCores());
  std::printf("%-24s %9s %9s %11s %10s %9s %9s %11s\n", "run", "median s", "min s",
              "peer/ours", "peak MB", "max diff", "work s", "work ratio");
  for (Entry& e : entries) {
    if (&e == &idle) continue;
    if (e.args.empty()) {
      std::printf("%-24s skipped\n", e.name);
      continue;
    }
    if (!e.timings.ok()) continue;
    const int diff = &e == &entries[0] ? 0 : MaxDifference(entries[0].out, e.out);
    // The loop does the engine's arithmetic and must agree exactly; the numpy peers round alike
    // but are allowed one level.
    const int allowed = &e == &entries[1] ? 0 : 1;
    if (diff < 0 || diff > allowed) result.agree = false;
    std::printf("%-24s %9.3f %9.3f %11.2f %10.1f %9d", e.name, e.timings.Median(),
                e.timings.Min(), e.timings.Median() / result.ours, e.timings.PeakMb(), diff);
    if (e.timings.hasWork()) {
      std::printf(" %9.3f %11.2f", e.timings.WorkMedian(), e.timings.WorkMedian() / result.oursWork);
    }
    std::printf("\n");
  }
  if (idle.timings.ok()) {
    std::printf("%-24s %9.3f %9.3f %11s %10.1f   (a child that only loads libgdal and exits)\n",
                idle.name, idle.timings.Median(), idle.timings.Min(), "", idle.timings.PeakMb());
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return RunTimedChild(argc, argv);
  std::vector<int> sizes;
  int repeat = 5, cores = 0;
  bool allPeers = true;
  std::string dir = "/tmp/quel_bench_ndvi";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      sizes.push_back(std::max(16, std::atoi(argv[++i])));
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--cores" && i + 1 < argc) {
      cores = std::max(0, std::atoi(argv[++i]));
    } else if (a == "--peers" && i + 1 < argc) {
      allPeers = std::string(argv[++i]) != "loop";
    } else {
      std::fprintf(stderr,
                   "usage: %s [--size N]... [--dir FOLDER] [--repeat R] [--cores N] "
                   "[--peers loop|all]\n",
                   argv[0]);
      return 2;
    }
  }
  if (sizes.empty()) sizes.push_back(8000);
  if (cores > 0 && !PinTo(cores)) {
    std::fprintf(stderr, "cannot keep %d cores of this process's set\n", cores);
    return 2;
  }
  // Every process of the comparison, ours and the peers, without OpenBLAS spinning threads.
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  mkdir(dir.c_str(), 0755);
  GDALAllRegister();
  const std::string script = dir + "/ndvi_numpy.py";
  {
    std::string text = kNumpyScript;
    text.replace(text.find("EXPR"), 4, kNumpyExpr);
    std::ofstream(script) << text;
  }
  char exe[4096] = {};
  if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return 2;

  std::vector<SizeResult> results;
  bool agree = true;
  for (int size : sizes) {
    results.push_back(RunSize(size, dir, repeat, allPeers, exe, script));
    agree = agree && results.back().agree;
  }
  if (!agree) {
    std::printf("\noutputs DISAGREE or a run failed\n");
    return 1;
  }
  const int n = AffinityCores();
  const double target = n <= 2 ? 1.2 : 1.5;
  std::printf("\noutputs agree (the loop's exactly)\n");
  for (const SizeResult& r : results) {
    const double ratio = r.loop / r.ours;
    std::printf("NDVI %d^2 on %d cores: loop / ours = %.2f (target >= %.1f: %s)\n", r.size, n,
                ratio, target, ratio >= target ? "met" : "NOT met");
    std::printf("NDVI %d^2 on %d cores, work only (open to close): loop %.3f s / ours %.3f s = "
                "%.2f\n",
                r.size, n, r.loopWork, r.oursWork, r.loopWork / r.oursWork);
    std::printf("NDVI %d^2 on %d cores, start-up of a child (load and exit): %.3f s, in both "
                "whole-process figures\n",
                r.size, n, r.startup);
  }
  for (std::size_t i = 1; i < results.size(); ++i) {
    const double cells = double(results[i].size) * results[i].size /
                         (double(results[0].size) * results[0].size);
    std::printf("cost per cell, %d^2 against %d^2 (1.00 is linear): ours %.2f, loop %.2f\n",
                results[i].size, results[0].size, results[i].ours / results[0].ours / cells,
                results[i].loop / results[0].loop / cells);
    std::printf("work per cell, %d^2 against %d^2 (1.00 is linear): ours %.2f, loop %.2f\n",
                results[i].size, results[0].size,
                results[i].oursWork / results[0].oursWork / cells,
                results[i].loopWork / results[0].loopWork / cells);
  }
  return 0;
}
