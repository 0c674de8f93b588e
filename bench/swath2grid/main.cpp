// bench_swath2grid: our gridding tool against gdalwarp -geoloc on the same swath arrays, same
// kernel, grid and output size, on a full granule (203 scans of 1354 columns, the 38 layers of
// the 1 km file). Prints the median wall-clock time of each over the runs, the ratios (gdalwarp
// time / ours: above 1 we are faster) against gdalwarp with one thread and with -multi, and the
// peak resident memory of each.
//
// gdalwarp reads the same HDF4 arrays through a VRT whose GEOLOCATION metadata points at the
// MOD03 Latitude/Longitude (pixel centres). NN is compared with -r near, BI with -phyc=1 (as
// `quelmodis grid` runs it) with -r bilinear, CC with -r cubic. --cores2 runs every program on
// cores 0 and 1 (taskset), as a 2-core machine would. Exit status 1 when, with --cores2, NN or BI
// is under 3 times as fast as single-threaded gdalwarp.
//
// Options: --scans N (203), --runs N (5), --cores2, --granule DIR (reuse a granule written by
// `quelmodis sample` instead of writing one), --coded (write the coded test pattern, whose band 2
// is never fill, and count the cells each output leaves empty inside the swath).
#include <gdal_priv.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "swath/modis_bands.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunEnd {
  int status = -1;
  double seconds = 0.0;
  long peak_kb = 0;  // the child's peak resident memory
};

RunEnd Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  RunEnd end;
  const auto t0 = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    struct rusage use {};
    wait4(pid, &st, 0, &use);
    end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    end.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    end.peak_kb = use.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&fa);
  return end;
}

struct Timing {
  double median_s = -1.0;  // negative when a run failed
  long peak_mb = 0;
};

// Median wall-clock seconds of `runs` runs, and the largest peak memory among them. Each run
// writes `output` afresh: the file of the run before is removed untimed, for every program alike,
// so that no run pays for replacing (or, on ext4, flushing over) an earlier result.
Timing Time(const std::vector<std::string>& args, const std::string& output, int runs) {
  std::vector<double> times;
  Timing t;
  for (int i = 0; i < runs; ++i) {
    std::error_code ec;
    fs::remove(output, ec);
    const RunEnd end = Spawn(args);
    if (end.status != 0) return t;
    times.push_back(end.seconds);
    t.peak_mb = std::max(t.peak_mb, end.peak_kb / 1024);
  }
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  t.median_s = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  return t;
}

// Every SDS of the 1 km file with all its bands: the 38 layers the batch grids.
std::string SdsList() {
  std::string list;
  for (const quel::modis::SdsLayout& s : quel::modis::kSdsLayouts) {
    if (s.resolution != 0) continue;
    if (!list.empty()) list += ";";
    list += s.name;
    for (size_t b = 0; b < s.slots.size(); ++b) list += ",1";
  }
  return list;
}

// Files of `folder` whose names end with `suffix`, sorted.
std::vector<std::string> FindNamed(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(e.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Subdataset path of an SDS, by name, from the file's subdataset list.
std::string Subdataset(const std::string& file, const std::string& name) {
  GDALDatasetUniquePtr ds(GDALDataset::Open(file.c_str(), GDAL_OF_RASTER));
  if (!ds) return "";
  char** md = ds->GetMetadata("SUBDATASETS");
  for (int i = 1;; ++i) {
    const char* n = CSLFetchNameValue(md, CPLSPrintf("SUBDATASET_%d_NAME", i));
    const char* d = CSLFetchNameValue(md, CPLSPrintf("SUBDATASET_%d_DESC", i));
    if (!n || !d) break;
    const std::string desc = d;
    const size_t at = desc.find("] ");
    if (at != std::string::npos && desc.compare(at + 2, name.size() + 1, name + " ") == 0) return n;
  }
  return "";
}

// MOD03's Latitude or Longitude: GDAL lists an HDF-EOS swath's geolocation fields apart from its
// data fields, so they are named through the swath when the list lacks them.
std::string Geolocation(const std::string& mod03, const std::string& name) {
  const std::string listed = Subdataset(mod03, name);
  if (!listed.empty()) return listed;
  return "HDF4_EOS:EOS_SWATH_GEOL:\"" + mod03 + "\":MODIS_Swath_Type_GEO:" + name;
}

std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// The 38 layers of the 1 km file in SDS order, geolocated by the MOD03 arrays.
bool WriteVrt(const std::string& l1b, const std::string& mod03, const std::string& vrt,
              int width, int height) {
  const std::string lat = Geolocation(mod03, "Latitude"), lon = Geolocation(mod03, "Longitude");
  if (lat.empty() || lon.empty()) return false;
  std::ofstream out(vrt);
  out << "<VRTDataset rasterXSize=\"" << width << "\" rasterYSize=\"" << height << "\">\n"
      << " <Metadata domain=\"GEOLOCATION\">\n"
      << "  <MDI key=\"SRS\">" << XmlEscape(SRS_WKT_WGS84_LAT_LONG) << "</MDI>\n"
      << "  <MDI key=\"X_DATASET\">" << XmlEscape(lon) << "</MDI><MDI key=\"X_BAND\">1</MDI>\n"
      << "  <MDI key=\"Y_DATASET\">" << XmlEscape(lat) << "</MDI><MDI key=\"Y_BAND\">1</MDI>\n"
      << "  <MDI key=\"PIXEL_OFFSET\">0</MDI><MDI key=\"LINE_OFFSET\">0</MDI>\n"
      << "  <MDI key=\"PIXEL_STEP\">1</MDI><MDI key=\"LINE_STEP\">1</MDI>\n"
      << "  <MDI key=\"GEOREFERENCING_CONVENTION\">PIXEL_CENTER</MDI>\n"
      << " </Metadata>\n";
  int n = 0;
  for (const quel::modis::SdsLayout& s : quel::modis::kSdsLayouts) {
    if (s.resolution != 0) continue;
    const std::string path = Subdataset(l1b, s.name);
    if (path.empty()) return false;
    for (int b = 1; b <= s.slots.count; ++b) {
      out << " <VRTRasterBand dataType=\"UInt16\" band=\"" << ++n << "\">"
          << "<NoDataValue>65535</NoDataValue><SimpleSource><SourceFilename relativeToVRT=\"0\">"
          << XmlEscape(path) << "</SourceFilename><SourceBand>" << b
          << "</SourceBand></SimpleSource></VRTRasterBand>\n";
    }
  }
  out << "</VRTDataset>\n";
  return static_cast<bool>(out);
}

// Cells inside the swath (between the first and last covered cell of each row of `reference`)
// that `raster` leaves as fill, on band 2 (the coded sample's line index, never fill).
long Holes(const std::string& raster, const std::string& reference) {
  GDALDatasetUniquePtr a(GDALDataset::Open(raster.c_str(), GDAL_OF_RASTER));
  GDALDatasetUniquePtr r(GDALDataset::Open(reference.c_str(), GDAL_OF_RASTER));
  if (!a || !r) return -1;
  const int w = r->GetRasterXSize(), h = r->GetRasterYSize();
  if (a->GetRasterXSize() != w || a->GetRasterYSize() != h) return -1;
  std::vector<uint16_t> va(static_cast<size_t>(w) * h), vr(va.size());
  if (a->GetRasterBand(2)->RasterIO(GF_Read, 0, 0, w, h, va.data(), w, h, GDT_UInt16, 0, 0) ||
      r->GetRasterBand(2)->RasterIO(GF_Read, 0, 0, w, h, vr.data(), w, h, GDT_UInt16, 0, 0))
    return -1;
  long holes = 0;
  for (int y = 0; y < h; ++y) {
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x)
      if (vr[static_cast<size_t>(y) * w + x] != 65535) {
        if (first < 0) first = x;
        last = x;
      }
    for (int x = first + 1; first >= 0 && x < last; ++x) holes += va[static_cast<size_t>(y) * w + x] == 65535;
  }
  return holes;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  int scans = 203, runs = 5;
  bool cores2 = false, coded = false;
  std::string given;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--scans" && has_value) scans = std::clamp(std::atoi(argv[++i]), 1, 203);
    else if (a == "--runs" && has_value) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--granule" && has_value) given = argv[++i];
    else if (a == "--cores2") cores2 = true;
    else if (a == "--coded") coded = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  GDALAllRegister();
  CPLSetErrorHandler(CPLQuietErrorHandler);
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  std::string tmp = (fs::temp_directory_path() / "bench_swath2grid_XXXXXX").string();
  if (!mkdtemp(tmp.data())) return 2;
  std::string granule = given;
  if (granule.empty()) {
    granule = tmp + "/granule";
    std::printf("writing a %d-scan, 1354-column synthetic granule...\n", scans);
    std::vector<std::string> sample = {(bin / "quelmodis").string(), "sample", "--scans",
                                       std::to_string(scans), "--columns", "1354",
                                       "--first-column", "0", granule};
    if (coded) sample.insert(sample.begin() + 2, "--coded");
    if (Spawn(sample).status != 0) {
      std::fprintf(stderr, "quelmodis sample failed\n");
      return 2;
    }
  }
  const std::vector<std::string> l1bs = FindNamed(granule, "MOD021KM.hdf");
  const std::vector<std::string> geos = FindNamed(granule, "MOD03.hdf");
  if (l1bs.empty() || geos.empty()) {
    std::fprintf(stderr, "no *MOD021KM.hdf and *MOD03.hdf in %s\n", granule.c_str());
    return 2;
  }
  const std::string l1b = l1bs[0], mod03 = geos[0];
  int width = 0, height = 0;
  {
    GDALDatasetUniquePtr ds(GDALDataset::Open(Subdataset(l1b, "EV_1KM_Emissive").c_str(),
                                              GDAL_OF_RASTER));
    if (!ds) {
      std::fprintf(stderr, "cannot open %s\n", l1b.c_str());
      return 2;
    }
    width = ds->GetRasterXSize();
    height = ds->GetRasterYSize();
  }
  const std::string vrt = tmp + "/swath.vrt";
  if (!WriteVrt(l1b, mod03, vrt, width, height)) {
    std::fprintf(stderr, "cannot write the geolocation VRT\n");
    return 2;
  }
  const std::string oprm =
      "-oprm=0.0,0.0,25.000000,47.000000,105.000000,0.000000,0.000000,0.000000,0.0,0.0,0.0,0.0,"
      "0.0,0.0,0.0";
  struct Kernel {
    const char* ours;
    const char* warp;
    bool physical;
  };
  const Kernel kernels[] = {{"NN", "near", false}, {"BI", "bilinear", true}, {"CC", "cubic", false}};
  const std::vector<std::string> pin =
      cores2 ? std::vector<std::string>{"taskset", "-c", "0,1"} : std::vector<std::string>{};
  auto pinned = [&](std::vector<std::string> args) {
    args.insert(args.begin(), pin.begin(), pin.end());
    return args;
  };
  cpu_set_t set;
  const int cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
  std::printf("%d x %d swath, 38 layers; %s; median of %d runs\n", width, height,
              cores2 ? "every program on cores 0,1" : (std::to_string(cores) + " cores").c_str(),
              runs);
  std::printf("%-8s %8s %8s %10s %9s %12s %9s %9s %9s %10s\n", "kernel", "ours_s", "ours_MB",
              "gdalwarp_s", "warp_MB", "warp_multi_s", "multi_MB", "ratio_1t", "ratio_mt",
              coded ? "gaps o/w" : "");
  bool met = true;
  for (const Kernel& k : kernels) {
    const std::string ours_out = tmp + "/ours_" + k.ours;
    std::vector<std::string> ours = {(bin / "swath2grid").string(), "-if=" + l1b, "-gf=" + mod03,
                                     "-sds=" + SdsList(), "-of=" + ours_out, "-off=GEOTIFF_FMT",
                                     std::string("-kk=") + k.ours, "-oproj=3", oprm, "-osp=8"};
    if (k.physical) ours.push_back("-phyc=1");
    const Timing t_ours = Time(pinned(ours), ours_out + ".tif", runs);
    GDALDatasetUniquePtr ds(GDALDataset::Open((ours_out + ".tif").c_str(), GDAL_OF_RASTER));
    if (t_ours.median_s < 0 || !ds) {
      std::fprintf(stderr, "swath2grid failed\n");
      return 2;
    }
    double gt[6];
    ds->GetGeoTransform(gt);
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    const std::string wkt_file = tmp + "/target.wkt";
    std::ofstream(wkt_file) << ds->GetProjectionRef();
    ds.reset();
    const std::string warp_out = tmp + "/warp_" + std::string(k.ours) + ".tif";
    std::vector<std::string> warp = {"gdalwarp", "-q", "-overwrite", "-geoloc", "-t_srs", wkt_file,
                                     "-te", std::to_string(gt[0]), std::to_string(gt[3] + h * gt[5]),
                                     std::to_string(gt[0] + w * gt[1]), std::to_string(gt[3]),
                                     "-ts", std::to_string(w), std::to_string(h), "-r", k.warp,
                                     "-srcnodata", "65535", "-dstnodata", "65535", "-ot", "UInt16",
                                     vrt, warp_out};
    const Timing t_warp = Time(pinned(warp), warp_out, runs);
    std::vector<std::string> warp_mt = warp;
    warp_mt.insert(warp_mt.begin() + 3, {"-multi", "-wo", "NUM_THREADS=ALL_CPUS"});
    const Timing t_warp_mt = Time(pinned(warp_mt), warp_out, runs);
    if (t_warp.median_s < 0 || t_warp_mt.median_s < 0) {
      std::fprintf(stderr, "gdalwarp failed\n");
      return 2;
    }
    const double ratio = t_warp.median_s / t_ours.median_s;
    const double ratio_mt = t_warp_mt.median_s / t_ours.median_s;
    if (cores2 && k.ours[0] != 'C') met &= ratio >= 3.0;
    std::string gaps;
    if (coded) {
      gaps = std::to_string(Holes(ours_out + ".tif", ours_out + ".tif")) + "/" +
             std::to_string(Holes(warp_out, ours_out + ".tif"));
    }
    std::printf("%-8s %8.3f %8ld %10.3f %9ld %12.3f %9ld %9.2f %9.2f %10s\n",
                k.physical ? (std::string(k.ours) + "-phyc").c_str() : k.ours, t_ours.median_s,
                t_ours.peak_mb, t_warp.median_s, t_warp.peak_mb, t_warp_mt.median_s,
                t_warp_mt.peak_mb, ratio, ratio_mt, gaps.c_str());
  }
  std::printf("ratio = gdalwarp time / ours (1t: gdalwarp's default single thread; mt: -multi "
              "with all CPUs)\n");
  if (cores2) {
    std::printf("target on 2 cores: NN and BI-phyc >= 3x single-threaded gdalwarp: %s\n",
                met ? "met" : "NOT met");
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return met ? 0 : 1;
}
