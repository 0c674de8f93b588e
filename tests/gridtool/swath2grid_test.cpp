// The gridding tool run as the batch runs it, on synthetic granules written by `quelmodis sample`.
//
// Positions are checked against an independent oracle: the test interpolates MOD03 inside each
// scan itself and projects with its own ellipsoidal Albers formulas, so a wrong projection
// parameter, a half-pixel shift or a wrong 500 m / 250 m offset shows up as misplaced pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/quelmodis/sample_granule.h"


namespace {

using quel_test::TempDir;
using quel::sample::SampleOptions;

constexpr double kFill = 65535.0;

std::string Bin(const std::string& name) { return std::string(QUEL_BINARY_DIR) + "/bin/" + name; }

struct RunResult {
  int status = -1;
  std::string stderr_text;  // what the program printed (standard output and error)
};

// Runs a program with an argv (no shell); what it prints is also kept in `log_file`.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& log_file) {
  const quel_test::ProgramRun run = quel_test::RunProgram(args);
  quel_test::WriteFileBytes(log_file, run.output);
  return {run.status, run.output};
}

// A raster read whole through the platform's raster library.
struct Raster {
  int width = 0, height = 0, count = 0;
  double gt[6] = {0, 1, 0, 0, 0, 1};
  std::string wkt;
  std::vector<QVRSDataType> types;
  std::vector<std::vector<double>> bands;
  double at(int band, int col, int row) const {
    if (col < 0 || row < 0 || col >= width || row >= height) return kFill;
    return bands[band - 1][static_cast<size_t>(row) * width + col];
  }
};

bool ReadRaster(const std::string& path, Raster* r) {
  for (int b = 1; b == 1 || b <= r->count; ++b) {
    const quel_test::RasterContent band = quel_test::ReadRaster(path, b);
    if (!band.ok) return false;
    if (b == 1) {
      r->width = band.width;
      r->height = band.height;
      r->count = band.bands;
      std::copy(band.transform, band.transform + 6, r->gt);
      r->wkt = band.projection;
    }
    r->types.push_back(band.type);
    r->bands.push_back(band.values);
  }
  return true;
}

// Ellipsoidal Albers equal-area conic (GRS 1980) with the default parameters of the batch:
// parallels 25 and 47 N, central meridian 105 E, origin at the equator.
void Albers(double lat_deg, double lon_deg, double* x, double* y) {
  const double d2r = M_PI / 180.0, a = 6378137.0, f = 1.0 / 298.257222101;
  const double e2 = f * (2.0 - f), e = std::sqrt(e2);
  auto q = [&](double phi) {
    const double s = std::sin(phi);
    return (1.0 - e2) * (s / (1.0 - e2 * s * s) - std::log((1.0 - e * s) / (1.0 + e * s)) / (2.0 * e));
  };
  auto m = [&](double phi) { return std::cos(phi) / std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi)); };
  const double p1 = 25.0 * d2r, p2 = 47.0 * d2r;
  const double n = (m(p1) * m(p1) - m(p2) * m(p2)) / (q(p2) - q(p1));
  const double c = m(p1) * m(p1) + n * q(p1);
  const double rho0 = a * std::sqrt(c) / n;  // origin latitude 0: q(0) = 0
  const double rho = a * std::sqrt(c - n * q(lat_deg * d2r)) / n;
  const double theta = n * (lon_deg - 105.0) * d2r;
  *x = rho * std::sin(theta);
  *y = rho0 - rho * std::cos(theta);
}

const char* const kOprm =
    "-oprm=0.0,0.0,25.000000,47.000000,105.000000,0.000000,0.000000,0.000000,0.0,0.0,0.0,0.0,0.0,"
    "0.0,0.0";

struct Resolution {
  const char* tag;
  const char* file;  // suffix of the Level-1B file
  int factor;
  const char* sds;   // the batch's default SDS list
  int layers;
};

void PrintTo(const Resolution& r, std::ostream* os) { *os << r.tag; }

const Resolution kResolutions[] = {
    {"1KM", "MOD021KM", 1,
     "EV_250_Aggr1km_RefSB,1,1;EV_500_Aggr1km_RefSB,1,1,1,1,1;EV_1KM_RefSB,1,1,1,1,1,1,1,1,1,1,"
     "1,1,1,1,1;EV_1KM_Emissive,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1",
     38},
    {"HKM", "MOD02HKM", 2, "EV_250_Aggr500_RefSB,1,1;EV_500_RefSB,1,1,1,1,1", 7},
    {"QKM", "MOD02QKM", 4, "EV_250_RefSB,1,1", 2},
};

// Two granules written once for the whole suite, and the outputs of the runs made on them.
class Granules {
 public:
  static Granules& Get() {
    static Granules g;
    return g;
  }
  std::string coded() const { return dir_.file("coded"); }
  std::string landscape() const { return dir_.file("landscape"); }
  const TempDir& dir() const { return dir_; }
  bool ready() const { return ready_; }

  std::string Input(const std::string& granule, const char* file) const {
    return granule + "/" + quel::sample::SampleBaseName() + "." + file + ".hdf";
  }
  std::vector<std::string> Args(const std::string& granule, const Resolution& r,
                                const std::string& out, const std::string& kernel) const {
    return {Bin("swath2grid"), "-if=" + Input(granule, r.file),
            "-gf=" + Input(granule, "MOD03"), std::string("-sds=") + r.sds, "-of=" + out,
            "-off=GEOTIFF_FMT", "-kk=" + kernel, "-oproj=3", kOprm, "-osp=8"};
  }

  // Runs the tool once per distinct argv and keeps the raster it wrote.
  const Raster& Output(const std::vector<std::string>& args) {
    std::string key;
    for (const std::string& a : args) key += a + '\n';
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    const std::string out = dir_.file("out" + std::to_string(cache_.size()));
    std::vector<std::string> with_out;
    for (const std::string& a : args) with_out.push_back(a.rfind("-of=", 0) == 0 ? "-of=" + out : a);
    const RunResult run = RunProgram(with_out, out + ".err");
    Raster r;
    EXPECT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_TRUE(ReadRaster(out + ".tif", &r)) << out << ".tif";
    return cache_.emplace(key, std::move(r)).first->second;
  }

 private:
  Granules() {
    const RunResult a = RunProgram({Bin("quelmodis"), "sample", "--coded", coded()}, dir_.file("a.err"));
    const RunResult b = RunProgram({Bin("quelmodis"), "sample", landscape()}, dir_.file("b.err"));
    ready_ = a.status == 0 && b.status == 0;
    if (!ready_) ADD_FAILURE() << a.stderr_text << b.stderr_text;
  }
  TempDir dir_;
  bool ready_ = false;
  std::map<std::string, Raster> cache_;
};

// 1 km geolocation of a granule.
struct Geolocation {
  int lines = 0, columns = 0;
  std::vector<double> lat, lon, zenith;
};

Geolocation ReadGeolocation(const std::string& mod03) {
  Geolocation g;
  Raster lat, lon, zen;
  // The writer creates Latitude, Longitude and SolarZenith in this order.
  auto sds = [&](int i) { return "HDF4_SDS:UNKNOWN:\"" + mod03 + "\":" + std::to_string(i); };
  EXPECT_TRUE(ReadRaster(sds(0), &lat) && ReadRaster(sds(1), &lon) && ReadRaster(sds(2), &zen));
  if (lat.bands.empty() || lon.bands.empty() || zen.bands.empty()) return g;
  g.lines = lat.height;
  g.columns = lat.width;
  g.lat = lat.bands[0];
  g.lon = lon.bands[0];
  for (double z : zen.bands[0]) g.zenith.push_back(z * 0.01);
  return g;
}

// Map position of every pixel of a file `factor` times finer than the geolocation: a fine
// pixel (line, sample) of a scan lies at 1 km ((line - (factor - 1) / 2) / factor,
// sample / factor) inside the same scan, extrapolated at the scan's first and last lines.
struct Positions {
  int lines = 0, columns = 0, per_scan = 10;
  std::vector<double> x, y;
  double X(int l, int s) const { return x[static_cast<size_t>(l) * columns + s]; }
  double Y(int l, int s) const { return y[static_cast<size_t>(l) * columns + s]; }
};

Positions FinePositions(const Geolocation& g, int factor) {
  Positions p;
  p.lines = g.lines * factor;
  p.columns = g.columns * factor;
  p.per_scan = 10 * factor;
  for (int l = 0; l < p.lines; ++l) {
    const int scan = l / p.per_scan;
    const double j = ((l % p.per_scan) - (factor - 1) / 2.0) / factor;
    const int j0 = std::min(std::max(static_cast<int>(std::floor(j)), 0), 8);
    for (int s = 0; s < p.columns; ++s) {
      const double sf = static_cast<double>(s) / factor;
      const int s0 = std::min(static_cast<int>(sf), g.columns - 2);
      auto bilinear = [&](const std::vector<double>& v) {
        const auto at = [&](int jj, int ss) {
          return v[static_cast<size_t>(scan * 10 + jj) * g.columns + ss];
        };
        const double a = at(j0, s0) + (at(j0, s0 + 1) - at(j0, s0)) * (sf - s0);
        const double b = at(j0 + 1, s0) + (at(j0 + 1, s0 + 1) - at(j0 + 1, s0)) * (sf - s0);
        return a + (b - a) * (j - j0);
      };
      double x, y;
      Albers(bilinear(g.lat), bilinear(g.lon), &x, &y);
      p.x.push_back(x);
      p.y.push_back(y);
    }
  }
  return p;
}

// Output cell holding a map position, and the distance (in cells) of a position to its centre.
void CellOf(const Raster& r, double x, double y, int* col, int* row) {
  *col = static_cast<int>(std::floor((x - r.gt[0]) / r.gt[1]));
  *row = static_cast<int>(std::floor((y - r.gt[3]) / r.gt[5]));
}
double DistanceToCentre(const Raster& r, int col, int row, double x, double y) {
  const double cx = r.gt[0] + (col + 0.5) * r.gt[1], cy = r.gt[3] + (row + 0.5) * r.gt[5];
  return std::hypot(x - cx, y - cy) / r.gt[1];
}

// Surface under a pixel of a file `factor` times finer than 1 km.
quel::sample::SampleSurface SurfaceOf(int factor, int line, int sample) {
  const int per_scan = 10 * factor;
  const double local = ((line % per_scan) - (factor - 1) / 2.0) / factor;
  return quel::sample::SampleSurfaceAt(
      SampleOptions{},
      quel::sample::SampleGroundOf(SampleOptions{}, line / per_scan, local,
                                 static_cast<double>(sample) / factor));
}

bool IsFillSurface(quel::sample::SampleSurface s) {
  return s == quel::sample::SampleSurface::kFill || s == quel::sample::SampleSurface::kSaturated;
}

class PerResolution : public ::testing::TestWithParam<Resolution> {
 protected:
  void SetUp() override {
    if (!Granules::Get().ready()) GTEST_SKIP() << "no sample granule";
  }
};

// Every swath pixel lands where its geolocation puts it: the cell holding its projected
// centre shows (through the coded bands 1 = sample, 2 = line) a pixel of the same scan that is
// the nearest of its neighbours to the cell centre, or an overlapping scan's pixel at most a
// pixel away; on average the chosen pixel lies as close as a uniform lattice allows.
TEST_P(PerResolution, PixelsLandWhereTheGeolocationPutsThem) {
  const Resolution& res = GetParam();
  Granules& g = Granules::Get();
  const Raster& out = g.Output(g.Args(g.coded(), res, "-of=", "NN"));
  ASSERT_EQ(out.count, res.layers);
  EXPECT_DOUBLE_EQ(out.gt[1], 1000.0 / res.factor);
  EXPECT_DOUBLE_EQ(out.gt[5], -1000.0 / res.factor);
  EXPECT_NE(out.wkt.find("Albers"), std::string::npos) << out.wkt;
  const Positions p = FinePositions(ReadGeolocation(g.Input(g.coded(), "MOD03")), res.factor);
  ASSERT_GT(p.lines, 0);

  int checked = 0, misplaced = 0;
  double distance_sum = 0.0;
  // The swath's outermost pixels are left out: their cell's centre may lie past the swath.
  for (int l = 1; l + 1 < p.lines; ++l) {
    for (int s = 1; s + 1 < p.columns; ++s) {
      int col, row;
      CellOf(out, p.X(l, s), p.Y(l, s), &col, &row);
      const double vs = out.at(1, col, row), vl = out.at(2, col, row);
      ASSERT_NE(vl, kFill) << "no value at the cell of pixel " << l << "," << s;
      if (vs == kFill) continue;  // a fill pixel of band 1
      const int cl = static_cast<int>(vl), cs = static_cast<int>(vs);
      ASSERT_TRUE(cl >= 0 && cl < p.lines && cs >= 0 && cs < p.columns) << vl << "," << vs;
      const double d = DistanceToCentre(out, col, row, p.X(cl, cs), p.Y(cl, cs));
      double best = 1e9;
      for (int dl = -1; dl <= 1; ++dl)
        for (int ds = -1; ds <= 1; ++ds) {
          const int nl = l + dl;
          if (nl >= 0 && nl < p.lines && nl / p.per_scan == l / p.per_scan)
            best = std::min(best, DistanceToCentre(out, col, row, p.X(nl, s + ds), p.Y(nl, s + ds)));
        }
      const bool same_scan = cl / p.per_scan == l / p.per_scan;
      const bool ok = same_scan ? d <= best + 0.1 : d <= 0.85;
      if (!ok && ++misplaced <= 5)
        ADD_FAILURE() << "pixel " << l << "," << s << " shows pixel " << cl << "," << cs
                      << " at " << d << " cells (nearest neighbour at " << best << ")";
      ++checked;
      distance_sum += d;
    }
  }
  ASSERT_GT(checked, p.lines * p.columns / 2);
  EXPECT_EQ(misplaced, 0);
  // A uniform lattice of cell spacing gives 0.383; half a pixel of shift gives about 0.7.
  EXPECT_LT(distance_sum / checked, 0.42);
}

// Layers follow the SDS list, which is the band table's order (band 26 before 20).
TEST_P(PerResolution, LayersFollowTheSdsList) {
  const Resolution& res = GetParam();
  Granules& g = Granules::Get();
  const Raster& out = g.Output(g.Args(g.coded(), res, "-of=", "NN"));
  const std::vector<std::string> table = {
      "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11", "12", "13lo",
      "13hi", "14lo", "14hi", "15", "16", "17", "18", "19", "26", "20", "21", "22", "23",
      "24", "25", "27", "28", "29", "30", "31", "32", "33", "34", "35", "36"};
  ASSERT_EQ(out.count, res.layers);
  for (int b = 1; b <= out.count; ++b) {
    EXPECT_EQ(out.types[b - 1], QVRS_UInt16);
  }
  // A cell inside the swath, clear of fill.
  int col = -1, row = -1;
  for (int i = 0; i < out.width * out.height && col < 0; ++i) {
    if (out.bands[0][i] != kFill && out.bands[1][i] != kFill) {
      col = i % out.width;
      row = i / out.width;
    }
  }
  ASSERT_GE(col, 0);
  for (int layer = 3; layer <= out.count; ++layer) {
    const std::string& label = table[layer - 1];
    const int code = 100 * std::atoi(label.c_str()) + (label.find("hi") != std::string::npos ? 50 : 0);
    EXPECT_EQ(out.at(layer, col, row), code) << "layer " << layer << " should hold band " << label;
  }
}

// Fill and saturation codes come out as 65535 under every kernel and are never blended into a
// neighbour; cells no pixel reaches are 65535; the swath has no holes or stripes.
TEST_P(PerResolution, FillIsKeptAndNeverBlended) {
  const Resolution& res = GetParam();
  Granules& g = Granules::Get();
  const Positions p = FinePositions(ReadGeolocation(g.Input(g.coded(), "MOD03")), res.factor);
  for (const char* kernel : {"NN", "BI", "CC"}) {
    SCOPED_TRACE(kernel);
    const Raster& out = g.Output(g.Args(g.coded(), res, "-of=", kernel));
    ASSERT_EQ(out.count, res.layers);
    EXPECT_EQ(out.at(1, 0, 0), kFill);  // the bounding box's corner lies off the swath

    int fill_pixels = 0;
    for (int l = 1; l + 1 < p.lines; ++l) {
      for (int s = 1; s + 1 < p.columns; ++s) {
        bool interior = true;
        for (int dl = -1; dl <= 1; ++dl)
          for (int ds = -1; ds <= 1; ++ds) interior &= IsFillSurface(SurfaceOf(res.factor, l + dl, s + ds));
        if (!interior) continue;
        int col, row;
        CellOf(out, p.X(l, s), p.Y(l, s), &col, &row);
        EXPECT_EQ(out.at(1, col, row), kFill) << "fill pixel " << l << "," << s;
        ++fill_pixels;
      }
    }
    EXPECT_GT(fill_pixels, 0);

    for (size_t i = 0; i < out.bands[0].size(); ++i) {
      const double v = out.bands[0][i];
      ASSERT_TRUE(v == kFill || (v >= 0 && v <= p.columns - 1)) << "blended value " << v;
      if (out.count >= 3) {
        ASSERT_TRUE(out.bands[2][i] == kFill || out.bands[2][i] == 300.0) << out.bands[2][i];
      }
    }
    for (int row = 0; row < out.height; ++row) {
      const double* line = out.bands[1].data() + static_cast<size_t>(row) * out.width;
      int first = -1, last = -1;
      for (int c = 0; c < out.width; ++c)
        if (line[c] != kFill) {
          if (first < 0) first = c;
          last = c;
        }
      for (int c = first; first >= 0 && c <= last; ++c)
        ASSERT_NE(line[c], kFill) << "hole at row " << row << ", column " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, PerResolution, ::testing::ValuesIn(kResolutions),
                         [](const auto& info) { return std::string(info.param.tag); });

// -phyc gives reflectance x 1000 and brightness temperature in mK (Float32), from the file's
// own scales; -szc divides reflectance by cos(solar zenith) and leaves emissive bands alone.
TEST(PhysicalValues, ReflectanceAndBrightnessTemperatureOverWater) {
  Granules& g = Granules::Get();
  if (!g.ready()) GTEST_SKIP() << "no sample granule";
  std::vector<std::string> args = g.Args(g.landscape(), kResolutions[0], "-of=", "NN");
  args.push_back("-phyc=1");
  const Raster& phys = g.Output(args);
  args.push_back("-szc=1");
  const Raster& corrected = g.Output(args);
  ASSERT_EQ(phys.count, 38);
  ASSERT_EQ(corrected.count, 38);
  EXPECT_EQ(phys.types[0], QVRS_Float32);

  const Geolocation geo = ReadGeolocation(g.Input(g.landscape(), "MOD03"));
  const Positions p = FinePositions(geo, 1);
  int water = 0;
  for (int l = 2; l + 2 < p.lines; ++l) {
    for (int s = 2; s + 2 < p.columns; ++s) {
      bool interior = true;
      for (int dl = -2; dl <= 2; ++dl)
        for (int ds = -2; ds <= 2; ++ds)
          interior &= SurfaceOf(1, l + dl, s + ds) == quel::sample::SampleSurface::kWater;
      if (!interior) continue;
      ++water;
      int col, row;
      CellOf(phys, p.X(l, s), p.Y(l, s), &col, &row);
      // Water: band 1 reflectance 0.05 (+-5 % texture), band 31 290 K, band 32 289 K (+-1.5 K,
      // the same for both bands, so their difference is exact).
      const double red = phys.at(1, col, row), bt31 = phys.at(33, col, row), bt32 = phys.at(34, col, row);
      EXPECT_NEAR(red, 50.0, 3.0);
      EXPECT_NEAR(bt31, 290000.0, 1600.0);
      EXPECT_NEAR(bt31 - bt32, 1000.0, 60.0);
      const double zenith = geo.zenith[static_cast<size_t>(l) * geo.columns + s];
      const double ratio = corrected.at(1, col, row) / red;
      // The cell's nearest pixel is this one or a neighbour (zenith differs by < 0.1 degree).
      EXPECT_NEAR(ratio, 1.0 / std::cos(zenith * M_PI / 180.0), 0.005);
      EXPECT_EQ(corrected.at(33, col, row), bt31);
    }
  }
  EXPECT_GT(water, 10);
}

// Without the uncertainty SDS the 250 m file holds one SDS, which GDAL opens as the file itself
// (no subdataset list): it is found by name all the same and grids to the very same raster.
TEST(SingleSds, FileHoldingOneSdsGridsLikeAnyOther) {
  Granules& g = Granules::Get();
  if (!g.ready()) GTEST_SKIP() << "no sample granule";
  const std::string single = g.dir().file("single");
  const RunResult made = RunProgram(
      {Bin("quelmodis"), "sample", "--coded", "--no-uncertainty", single}, single + ".err");
  ASSERT_EQ(made.status, 0) << made.stderr_text;
  const Raster& one = g.Output(g.Args(single, kResolutions[2], "-of=", "NN"));
  const Raster& reference = g.Output(g.Args(g.coded(), kResolutions[2], "-of=", "NN"));
  ASSERT_EQ(one.count, 2);
  EXPECT_EQ(one.width, reference.width);
  EXPECT_EQ(one.height, reference.height);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(one.gt[i], reference.gt[i]) << i;
  EXPECT_EQ(one.bands, reference.bands);

  // The one SDS is still checked by name.
  std::vector<std::string> args = g.Args(single, kResolutions[2], "", "NN");
  for (std::string& a : args) {
    if (a.rfind("-sds=", 0) == 0) a = "-sds=EV_250_Aggr500_RefSB,1,1";
    if (a.rfind("-of=", 0) == 0) a = "-of=" + single + "-wrong";
  }
  const RunResult wrong = RunProgram(args, single + "-wrong.err");
  EXPECT_EQ(wrong.status, 1) << wrong.stderr_text;
  EXPECT_NE(wrong.stderr_text.find("has no SDS EV_250_Aggr500_RefSB"), std::string::npos)
      << wrong.stderr_text;
}

// Threads only share out the work: one thread and several write the same bytes, for every
// kernel, for counts and physical values, and with fewer layers than threads; compressed too,
// where the threads share the compression.
struct ThreadCase {
  const char* kernel;
  int resolution;  // index into kResolutions
  bool physical;
  const char* compress = nullptr;  // -compress value; nullptr: the default
};

void PrintTo(const ThreadCase& c, std::ostream* os) {
  *os << c.kernel << "_" << kResolutions[c.resolution].tag << (c.physical ? "_phyc" : "")
      << (c.compress ? std::string("_") + c.compress : std::string());
}

class ThreadCount : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadCount, OutputIsByteIdenticalToOneThread) {
  Granules& g = Granules::Get();
  if (!g.ready()) GTEST_SKIP() << "no sample granule";
  const ThreadCase& c = GetParam();
  std::string bytes[2];
  const char* counts[2] = {"1", "5"};
  std::string out;
  for (int i = 0; i < 2; ++i) {
    out = g.dir().file(std::string("threads-") + c.kernel +
                                         kResolutions[c.resolution].tag +
                                         (c.physical ? "p" : "") +
                                         (c.compress ? c.compress : "") + "-" + counts[i]);
    std::vector<std::string> args =
        g.Args(g.landscape(), kResolutions[c.resolution], out, c.kernel);
    if (c.physical) args.push_back("-phyc=1");
    if (c.compress) args.push_back(std::string("-compress=") + c.compress);
    const quel_test::ProgramRun run =
        quel_test::RunProgram(args, {{"SWATH2GRID_THREADS", counts[i]}});
    ASSERT_EQ(run.status, 0) << run.output;
    bytes[i] = quel_test::ReadFileBytes(out + ".tif");
    ASSERT_FALSE(bytes[i].empty()) << out;
  }
  EXPECT_TRUE(bytes[0] == bytes[1]) << "the outputs differ";
}

INSTANTIATE_TEST_SUITE_P(Kernels, ThreadCount,
                         ::testing::Values(ThreadCase{"NN", 0, false}, ThreadCase{"BI", 0, true},
                                           ThreadCase{"CC", 1, false}, ThreadCase{"CC", 2, true},
                                           ThreadCase{"NN", 0, false, "DEFLATE"},
                                           ThreadCase{"BI", 0, true, "ZSTD"}),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) {
                           std::ostringstream os;
                           PrintTo(info.param, &os);
                           return os.str();
                         });

TEST(ThreadCount, MalformedOverrideIsAUsageError) {
  Granules& g = Granules::Get();
  if (!g.ready()) GTEST_SKIP() << "no sample granule";
  for (const char* value : {"0", "-2", "four", "3x"}) {
    const std::string out = g.dir().file("threads-bad");
    const quel_test::ProgramRun run = quel_test::RunProgram(
        g.Args(g.coded(), kResolutions[2], out, "NN"), {{"SWATH2GRID_THREADS", value}});
    EXPECT_EQ(run.status, 2) << value << ": " << run.output;
    EXPECT_NE(run.output.find("SWATH2GRID_THREADS"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(out + ".tif")) << value;
  }
}

// Tiled 256 x 256 and band-interleaved, uncompressed unless asked; DEFLATE and ZSTD with the
// predictor of the sample type. Compressed by several threads, the values are those of the
// uncompressed image.
TEST(Compression, EachCodecGivesItsLayoutAndTheSameValues) {
  Granules& g = Granules::Get();
  if (!g.ready()) GTEST_SKIP() << "no sample granule";
  struct Case {
    const char* option;       // "" for the default
    bool physical;
    const char* compression;  // nullptr: uncompressed
    const char* predictor;    // nullptr: none
  };
  const Case cases[] = {
      {"", false, nullptr, nullptr},
      {"-compress=NONE", true, nullptr, nullptr},
      {"-compress=DEFLATE", false, "COMPRESSION=DEFLATE", "PREDICTOR=2"},
      {"-compress=deflate", true, "COMPRESSION=DEFLATE", "PREDICTOR=3"},
      {"-compress=ZSTD", false, "COMPRESSION=ZSTD", "PREDICTOR=2"},
      {"-compress=Zstd", true, "COMPRESSION=ZSTD", "PREDICTOR=3"},
      {"-compress=LZW", true, "COMPRESSION=LZW", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = g.Args(g.landscape(), kResolutions[1], "-of=", "BI");
    if (c.physical) args.push_back("-phyc=1");
    const Raster& plain = g.Output(args);
    const std::string out = g.dir().file("codec" + std::to_string(n++));
    for (std::string& a : args)
      if (a.rfind("-of=", 0) == 0) a = "-of=" + out;
    if (*c.option) args.push_back(c.option);
    const quel_test::ProgramRun run = quel_test::RunProgram(args, {{"SWATH2GRID_THREADS", "5"}});
    ASSERT_EQ(run.status, 0) << c.option << ": " << run.output;
    const std::string info =
        quel_test::RunProgram({"/usr/bin/env", "gdalinfo", out + ".tif"}).output;
    for (const char* item : {"Block=256x256", "INTERLEAVE=BAND"})
      EXPECT_NE(info.find(item), std::string::npos) << c.option << ": " << item << "\n" << info;
    if (c.compression) {
      EXPECT_NE(info.find(c.compression), std::string::npos) << c.option << "\n" << info;
    } else {
      EXPECT_EQ(info.find("COMPRESSION="), std::string::npos) << c.option << "\n" << info;
    }
    if (c.predictor) {
      EXPECT_NE(info.find(c.predictor), std::string::npos) << c.option << "\n" << info;
    } else {
      EXPECT_EQ(info.find("PREDICTOR="), std::string::npos) << c.option << "\n" << info;
    }
    Raster r;
    ASSERT_TRUE(ReadRaster(out + ".tif", &r)) << c.option;
    EXPECT_EQ(r.count, 7) << c.option;
    EXPECT_TRUE(r.bands == plain.bands) << c.option << ": the values differ";
  }
}

// An explicit window in longitude/latitude, in geographic output: the grid is that window at
// 0.01 degree and pixels land at their own longitude and latitude.
TEST(Window, GeographicOutputCoversTheWindow) {
  Granules& g = Granules::Get();
  if (!g.ready()) GTEST_SKIP() << "no sample granule";
  std::vector<std::string> args = g.Args(g.coded(), kResolutions[0], "-of=", "NN");
  args[7] = "-oproj=0";
  args[8] = "-oprm=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
  args[9] = "-osp=12";
  args.push_back("-oul=105.0,36.8");
  args.push_back("-olr=106.5,36.1");
  const Raster& out = g.Output(args);
  EXPECT_EQ(out.width, 150);
  EXPECT_EQ(out.height, 70);
  EXPECT_NEAR(out.gt[0], 105.0, 1e-9);
  EXPECT_NEAR(out.gt[3], 36.8, 1e-9);
  EXPECT_NEAR(out.gt[1], 0.01, 1e-12);

  const Geolocation geo = ReadGeolocation(g.Input(g.coded(), "MOD03"));
  int checked = 0;
  for (int l = 0; l < geo.lines; ++l) {
    for (int s = 0; s < geo.columns; ++s) {
      const size_t i = static_cast<size_t>(l) * geo.columns + s;
      int col, row;
      CellOf(out, geo.lon[i], geo.lat[i], &col, &row);
      if (col < 2 || row < 2 || col + 2 >= out.width || row + 2 >= out.height) continue;
      const double vs = out.at(1, col, row), vl = out.at(2, col, row);
      if (vs == kFill) continue;
      // Cells are about 0.9 x 1.1 km here: the pixel shown is this one or a neighbour.
      EXPECT_LE(std::fabs(vs - s), 1.0);
      EXPECT_LE(std::fabs(vl - l), 1.0);
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
}

// Options and values the tool does not support: a message naming them, exit status 2, no
// output; missing inputs: exit status 1.
TEST(Errors, UnsupportedOptionsAndMissingInputs) {
  Granules& g = Granules::Get();
  if (!g.ready()) GTEST_SKIP() << "no sample granule";
  struct Case {
    const char* replace;  // option name to replace ("" to append)
    const char* value;    // the whole argument; "" removes the option
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"-off=", "-off=HDF4_FMT", 2, "-off"},
      {"-off=", "-off=", 2, "-off"},
      {"-kk=", "-kk=XX", 2, "-kk"},
      {"-oproj=", "-oproj=99", 2, "-oproj"},
      {"-oproj=", "-oproj=3.5", 2, "-oproj"},
      {"-osp=", "-osp=13", 2, "-osp"},
      {"-oprm=", "-oprm=0,0,x", 2, "-oprm"},
      {"-sds=", "-sds=EV_250_RefSB,2", 2, "-sds"},
      {"-sds=", "", 2, "-sds"},
      {"", "-oul=100,40", 2, "-oul"},
      {"", "-phyc=yes", 2, "-phyc"},
      {"", "-frobnicate=1", 2, "-frobnicate"},
      {"", "-compress=JPEG", 2, "-compress: 'JPEG' is not NONE, DEFLATE, ZSTD or LZW"},
      {"", "-compress=", 2, "-compress"},
      {"-sds=", "-sds=EV_250_RefSB,1,1,1", 2, "flags"},
      {"-sds=", "-sds=,", 2, "entry 1 of the SDS list is empty"},
      {"-sds=", "-sds=EV_250_RefSB,1,1;,", 2, "entry 2 of the SDS list is empty"},
      {"-sds=", "-sds=EV_250_RefSB,1;;EV_250_RefSB,1", 2, "entry 2 of the SDS list is empty"},
      {"-sds=", "-sds=EV_250_RefSB,1,,1", 2, "empty band flag"},
      {"-oproj=", "-oproj=1e30", 2, "-oproj: '1e30' is out of range"},
      {"-osp=", "-osp=1e30", 2, "-osp: '1e30' is out of range"},
      {"-osp=", "-osp=-4294967296", 2, "-osp: '-4294967296' is out of range"},
      {"-oprm=", "-oprm=0,0,nan", 2, "-oprm: 'nan' is not a finite number"},
      {"-oprm=", "-oprm=0,0,25,47,inf", 2, "-oprm: 'inf' is not a finite number"},
      {"-sds=", "-sds=NO_SUCH_SDS,1", 1, "NO_SUCH_SDS"},
      {"-gf=", "-gf=/nonexistent/MOD03.hdf", 1, "/nonexistent"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = g.Args(g.coded(), kResolutions[2], "", "NN");
    const std::string out = g.dir().file("err" + std::to_string(n++));
    std::vector<std::string> argv;
    for (const std::string& a : args) {
      if (a.rfind("-of=", 0) == 0) {
        argv.push_back("-of=" + out);
      } else if (*c.replace && a.rfind(c.replace, 0) == 0) {
        if (*c.value) argv.push_back(c.value);
      } else {
        argv.push_back(a);
      }
    }
    if (!*c.replace) argv.push_back(c.value);
    const RunResult r = RunProgram(argv, out + ".err");
    EXPECT_EQ(r.status, c.status) << c.value << ": " << r.stderr_text;
    EXPECT_NE(r.stderr_text.find(c.message), std::string::npos) << c.value << ": " << r.stderr_text;
    EXPECT_FALSE(std::filesystem::exists(out + ".tif")) << c.value;
  }
  // --help is not an error.
  EXPECT_EQ(RunProgram({Bin("swath2grid"), "--help"}, g.dir().file("help.err")).status, 0);
}

}  // namespace
