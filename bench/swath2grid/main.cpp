// bench_swath2grid: our gridding tool against gdalwarp -geoloc on the same swath arrays, same
// kernel, grid and output size. Prints the time of each and the ratio (ours / gdalwarp).
//
// The granule is a synthetic full-width 1 km file (1354 columns, 20 scans by default) written
// by `quelmodis sample --coded`; gdalwarp reads the same HDF4 arrays through a VRT whose GEOLOCATION
// metadata points at the MOD03 Latitude/Longitude (pixel centres). Exit status 1 when our time
// exceeds 1.2 x gdalwarp's for any kernel.
#include <gdal_priv.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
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

int Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  posix_spawn_file_actions_destroy(&fa);
  return status;
}

// Best of `runs` wall-clock seconds; negative when a run failed.
double Time(const std::vector<std::string>& args, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (Spawn(args) != 0) return -1.0;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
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
  const std::string lat = Subdataset(mod03, "Latitude"), lon = Subdataset(mod03, "Longitude");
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
  int scans = 20, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--scans") scans = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  GDALAllRegister();
  CPLSetErrorHandler(CPLQuietErrorHandler);
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  std::string tmp = (fs::temp_directory_path() / "bench_swath2grid_XXXXXX").string();
  if (!mkdtemp(tmp.data())) return 2;
  const std::string granule = tmp + "/granule";
  std::printf("writing a %d-scan, 1354-column synthetic granule...\n", scans);
  // The coded pattern keeps band 2 free of fill, so gaps in the swath can be counted on it.
  if (Spawn({(bin / "quelmodis").string(), "sample", "--coded", "--scans", std::to_string(scans),
             "--columns", "1354", "--first-column", "0", granule}) != 0) {
    std::fprintf(stderr, "quelmodis sample failed\n");
    return 2;
  }
  const std::string l1b = granule + "/A2026350_0300.MOD021KM.hdf";
  const std::string mod03 = granule + "/A2026350_0300.MOD03.hdf";
  const std::string vrt = tmp + "/swath.vrt";
  if (!WriteVrt(l1b, mod03, vrt, 1354, 10 * scans)) {
    std::fprintf(stderr, "cannot write the geolocation VRT\n");
    return 2;
  }
  const std::string oprm =
      "-oprm=0.0,0.0,25.000000,47.000000,105.000000,0.000000,0.000000,0.000000,0.0,0.0,0.0,0.0,"
      "0.0,0.0,0.0";
  struct Kernel {
    const char* ours;
    const char* warp;
  };
  const Kernel kernels[] = {{"NN", "near"}, {"BI", "bilinear"}, {"CC", "cubic"}};
  std::printf("%-6s %12s %14s %10s %16s %10s %12s %12s\n", "kernel", "ours_s", "ours_1core_s",
              "gdalwarp_s", "gdalwarp_mt_s", "ratio", "our_gaps", "warp_gaps");
  bool within = true;
  for (const Kernel& k : kernels) {
    const std::string ours_out = tmp + "/ours_" + k.ours;
    const std::vector<std::string> ours = {(bin / "swath2grid").string(), "-if=" + l1b, "-gf=" + mod03,
                                           "-sds=" + SdsList(), "-of=" + ours_out, "-off=GEOTIFF_FMT",
                                           std::string("-kk=") + k.ours, "-oproj=3", oprm, "-osp=8"};
    const double t_ours = Time(ours, runs);
    std::vector<std::string> one_core = {"taskset", "-c", "0"};
    one_core.insert(one_core.end(), ours.begin(), ours.end());
    const double t_one = Time(one_core, runs);
    GDALDatasetUniquePtr ds(GDALDataset::Open((ours_out + ".tif").c_str(), GDAL_OF_RASTER));
    if (t_ours < 0 || !ds) {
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
    const double t_warp = Time(warp, runs);
    std::vector<std::string> warp_mt = warp;
    warp_mt.insert(warp_mt.begin() + 3, {"-multi", "-wo", "NUM_THREADS=ALL_CPUS"});
    const double t_warp_mt = Time(warp_mt, runs);
    if (t_warp < 0 || t_warp_mt < 0) {
      std::fprintf(stderr, "gdalwarp failed\n");
      return 2;
    }
    const double ratio = t_ours / t_warp;
    within &= ratio <= 1.2;
    std::printf("%-6s %12.3f %14.3f %10.3f %16.3f %10.2f %12ld %12ld\n", k.ours, t_ours, t_one,
                t_warp, t_warp_mt, ratio, Holes(ours_out + ".tif", ours_out + ".tif"),
                Holes(warp_out, ours_out + ".tif"));
  }
  std::printf("ratio = our time / gdalwarp time (single-threaded, its default); target <= 1.2: %s\n",
              within ? "met" : "NOT met");
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return within ? 0 : 1;
}
