// swath2grid: grids MODIS Level-1B SDS layers onto a map projection (see UsageText).
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/swath2grid/gridder.h"
#include "tools/swath2grid/modis_bands.h"
#include "tools/swath2grid/options.h"
#include "tools/swath2grid/projection.h"
#include "tools/swath2grid/swath_input.h"

namespace swath2grid {
namespace {

constexpr double kFillOut = 65535.0;

// Worker threads: SWATH2GRID_THREADS when set (1 runs every step in the calling thread),
// else the cores this process may run on (a taskset or a CI quota is no reason to oversubscribe).
int Threads() {
  if (const char* env = std::getenv("SWATH2GRID_THREADS"); env && *env) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (*end != '\0' || n < 1 || n > 256)
      throw UsageError("SWATH2GRID_THREADS must be a whole number from 1 to 256, not '" +
                       std::string(env) + "'");
    return static_cast<int>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  return static_cast<int>(std::clamp(n, 1u, 16u));
}

// A bounded hand-off between two pipeline stages; Close() wakes both sides for good.
template <typename T>
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity) {}
  bool Push(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }
  // False once the channel is closed and drained.
  bool Pop(T* item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return false;
    *item = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> queue_;
  bool closed_ = false;
};

// The first failure of any pipeline stage; the others stop when they see it.
class FirstError {
 public:
  void Set(std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = e;
  }
  void Rethrow() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
};

std::string GdalMessage() {
  const char* m = CPLGetLastErrorMsg();
  return (m && *m) ? std::string(": ") + m : std::string();
}

// Projects lon/lat (degrees, WGS 84) to the output SRS, in parallel; NaN stays NaN and so does
// a point the projection cannot take.
void Project(const OGRSpatialReference& target, const std::vector<double>& lon,
             const std::vector<double>& lat, std::vector<double>* x, std::vector<double>* y,
             int threads) {
  OGRSpatialReference wgs84;
  wgs84.SetWellKnownGeogCS("WGS84");
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  *x = lon;
  *y = lat;
  // Finding the operation searches PROJ's database: do it once, then clone per thread.
  std::unique_ptr<OGRCoordinateTransformation> first(
      OGRCreateCoordinateTransformation(&wgs84, &target));
  if (!first) throw RunError("cannot transform to the output projection" + GdalMessage());
  bool failed = false;
  ParallelFor(lon.size(), threads, [&](size_t b, size_t e) {
    std::unique_ptr<OGRCoordinateTransformation> ct(first->Clone());
    if (!ct) {
      failed = true;
      return;
    }
    const size_t n = e - b;
    std::vector<int> ok(n);
    ct->Transform(n, x->data() + b, y->data() + b, nullptr, ok.data());
    for (size_t i = 0; i < n; ++i) {
      if (!ok[i] || !std::isfinite((*x)[b + i]) || !std::isfinite((*y)[b + i]))
        (*x)[b + i] = (*y)[b + i] = std::nan("");
    }
  });
  if (failed) throw RunError("cannot transform to the output projection" + GdalMessage());
}

// A grid of `cell` aligned to multiples of the cell size that holds [minx, maxx] x [miny, maxy].
Grid AlignedGrid(double minx, double miny, double maxx, double maxy, double cell) {
  Grid g;
  g.cell = cell;
  // A corner given on a cell boundary (105.0 at 0.01 degree) must not gain a cell from rounding.
  const double tol = 1e-6;
  const double x0 = std::floor(minx / cell + tol), x1 = std::ceil(maxx / cell - tol);
  const double y0 = std::floor(miny / cell + tol), y1 = std::ceil(maxy / cell - tol);
  const double w = std::max(1.0, x1 - x0), h = std::max(1.0, y1 - y0);
  if (w * h > 2.0e9 || w > 1.0e6 || h > 1.0e6)
    throw UsageError("the output grid would be " + std::to_string(static_cast<long long>(w)) +
                     " x " + std::to_string(static_cast<long long>(h)) + " cells: too large");
  g.x0 = x0 * cell;
  g.y0 = (y0 + h) * cell;
  g.width = static_cast<int>(w);
  g.height = static_cast<int>(h);
  return g;
}

Grid FootprintGrid(const SwathPositions& sw, double cell) {
  double minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
  for (size_t i = 0; i < sw.x.size(); ++i) {
    if (!std::isfinite(sw.x[i]) || !std::isfinite(sw.y[i])) continue;
    minx = std::min(minx, sw.x[i]);
    maxx = std::max(maxx, sw.x[i]);
    miny = std::min(miny, sw.y[i]);
    maxy = std::max(maxy, sw.y[i]);
  }
  if (!(minx <= maxx)) throw RunError("no swath pixel has a position in the output projection");
  // Pixel centres plus half a cell, so that edge pixels get their cells.
  return AlignedGrid(minx - cell / 2, miny - cell / 2, maxx + cell / 2, maxy + cell / 2, cell);
}

// The window of -oul/-olr: every point of the longitude/latitude rectangle is inside the grid.
Grid WindowGrid(const Options& o, const OGRSpatialReference& target, double cell) {
  std::vector<double> lon, lat;
  const int n = 64;
  for (int i = 0; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    const double lo = o.upper_left.lon + t * (o.lower_right.lon - o.upper_left.lon);
    const double la = o.lower_right.lat + t * (o.upper_left.lat - o.lower_right.lat);
    lon.insert(lon.end(), {lo, lo, o.upper_left.lon, o.lower_right.lon});
    lat.insert(lat.end(), {o.upper_left.lat, o.lower_right.lat, la, la});
  }
  std::vector<double> x, y;
  Project(target, lon, lat, &x, &y, 1);
  double minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) continue;
    minx = std::min(minx, x[i]);
    maxx = std::max(maxx, x[i]);
    miny = std::min(miny, y[i]);
    maxy = std::max(maxy, y[i]);
  }
  if (!(minx < maxx) || !(miny < maxy))
    throw UsageError("-oul/-olr: the window has no extent in the output projection");
  return AlignedGrid(minx, miny, maxx, maxy, cell);
}

LonLat SwathCentre(const SwathInput& in) {
  const int mid = in.geo_lines() / 2 * in.geo_columns() + in.geo_columns() / 2;
  const double lon = in.longitude()[mid], lat = in.latitude()[mid];
  if (std::isfinite(lon)) return {lon, lat};
  for (size_t i = 0; i < in.longitude().size(); ++i)
    if (std::isfinite(in.longitude()[i])) return {in.longitude()[i], in.latitude()[i]};
  throw RunError("the geolocation file holds no position");
}

// Counts of one layer as the values to resample: NaN for fill and saturation codes (above
// 32767), physical units with -phyc, reflectance corrected by the solar zenith with -szc.
void LayerValues(const Options& o, const SwathInput& in, const LayerSource& layer,
                 const std::vector<uint16_t>& counts, const std::vector<double>& cos_zenith,
                 std::vector<float>* values, int threads) {
  values->resize(counts.size());
  const bool correct = o.zenith_correction && layer.reflective;
  const double lambda = layer.reflective ? 0.0 : modis_bands::EmissiveWavelength(layer.band_number, in.aqua());
  if (o.physical && !layer.reflective && lambda <= 0.0)
    throw RunError("no central wavelength for emissive band " + layer.label);
  ParallelFor(counts.size(), threads, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const uint16_t c = counts[i];
      float& v = (*values)[i];
      if (c > 32767) {
        v = std::nanf("");
        continue;
      }
      double cz = 1.0;
      if (correct) {
        cz = cos_zenith[i];
        if (!(cz > 0.0)) {  // night or unknown zenith
          v = std::nanf("");
          continue;
        }
      }
      if (!o.physical) {
        v = correct ? static_cast<float>(std::clamp(
                          layer.reflectance_offset + (c - layer.reflectance_offset) / cz, 0.0,
                          32767.0))
                    : static_cast<float>(c);
      } else if (layer.reflective) {
        v = static_cast<float>(1000.0 * layer.reflectance_scale * (c - layer.reflectance_offset) /
                               cz);
      } else {
        const double radiance = layer.radiance_scale * (c - layer.radiance_offset);
        v = static_cast<float>(1000.0 * modis_bands::BrightnessTemperature(lambda, radiance));
      }
    }
  });
}

int Run(const Options& o) {
  const int threads = Threads();
  SwathInput in(o);
  const int f = in.factor();
  const OGRSpatialReference target = OutputSrs(o, SwathCentre(in));

  SwathPositions sw;
  sw.lines_per_scan = 10 * f;
  sw.scans = in.geo_lines() / 10;
  sw.columns = in.columns();
  {
    std::vector<double> x, y;
    Project(target, in.longitude(), in.latitude(), &x, &y, threads);
    sw.x = InterpolateInScans(x, in.geo_lines(), in.geo_columns(), f, threads);
    sw.y = InterpolateInScans(y, in.geo_lines(), in.geo_columns(), f, threads);
  }
  const double cell = (target.IsGeographic() ? 0.01 : 1000.0) / f;
  const Grid grid = o.has_window ? WindowGrid(o, target, cell) : FootprintGrid(sw, cell);
  const CellMap map = MapCells(sw, grid, threads);

  std::vector<double> cos_zenith;
  if (o.zenith_correction) {
    const std::vector<double> z =
        InterpolateInScans(in.SolarZenith(), in.geo_lines(), in.geo_columns(), f, threads);
    cos_zenith.resize(z.size());
    for (size_t i = 0; i < z.size(); ++i)
      cos_zenith[i] = (z[i] < 90.0) ? std::cos(z[i] * M_PI / 180.0) : 0.0;
  }

  const std::filesystem::path final_path = o.output + ".tif";
  std::filesystem::path folder = final_path.parent_path();
  if (folder.empty()) folder = ".";
  if (!std::filesystem::is_directory(folder))
    throw RunError("output folder " + folder.string() + " does not exist");
  // Written under a scratch name and renamed when complete, so that a failed run never leaves
  // a partial raster under the output name.
  const std::filesystem::path scratch =
      folder / (".swath2grid-" + std::to_string(getpid()) + "-" +
                final_path.filename().string());
  const GDALDataType type = o.physical ? GDT_Float32 : GDT_UInt16;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!driver) throw RunError("GDAL has no GTiff driver");
  const char* create_options[] = {"INTERLEAVE=BAND", "BIGTIFF=IF_SAFER", nullptr};
  const int nlayers = static_cast<int>(in.layers().size());
  GDALDataset* out = driver->Create(scratch.c_str(), grid.width, grid.height, nlayers, type,
                                    const_cast<char**>(create_options));
  if (!out) throw RunError("cannot create " + final_path.string() + GdalMessage());
  auto discard = [&]() {
    GDALClose(out);
    std::error_code ec;
    std::filesystem::remove(scratch, ec);
  };
  try {
    double gt[6] = {grid.x0, grid.cell, 0.0, grid.y0, 0.0, -grid.cell};
    char* wkt = nullptr;
    target.exportToWkt(&wkt);
    const bool georef_ok = out->SetGeoTransform(gt) == CE_None &&
                           out->SetProjection(wkt ? wkt : "") == CE_None;
    CPLFree(wkt);
    if (!georef_ok) throw RunError("cannot georeference " + final_path.string() + GdalMessage());

    // One layer's trip: counts read from the file, values, gridded values, the band written.
    // Reading (the HDF4 library serialises every call) and writing (one GDAL dataset) each stay
    // in one thread; with more than one thread they overlap the resampling of other layers.
    struct Layer {
      int index = 0;
      std::vector<float> values;   // swath values, then gridded values (fill as NaN)
      std::vector<uint16_t> raw;   // the gridded counts, without -phyc
    };
    auto read = [&](Layer* l) {
      std::vector<uint16_t> counts;
      in.ReadLayer(in.layers()[l->index], &counts);
      LayerValues(o, in, in.layers()[l->index], counts, cos_zenith, &l->values, threads);
    };
    auto grid_layer = [&](Layer* l) {
      std::vector<float> gridded;
      Resample(map, l->values, sw.lines_per_scan, sw.columns, o.kernel, &gridded, threads);
      l->values.swap(gridded);
      std::vector<float>& v = l->values;
      if (!o.physical) l->raw.resize(v.size());
      ParallelFor(v.size(), threads, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
          if (o.physical) {
            if (std::isnan(v[i])) v[i] = static_cast<float>(kFillOut);
          } else {
            l->raw[i] = std::isnan(v[i])
                            ? 65535
                            : static_cast<uint16_t>(std::lround(std::clamp(v[i], 0.0f, 32767.0f)));
          }
        }
      });
    };
    auto write = [&](const Layer& l) {
      const LayerSource& layer = in.layers()[l.index];
      GDALRasterBand* band = out->GetRasterBand(l.index + 1);
      band->SetNoDataValue(kFillOut);
      band->SetDescription((layer.sds + " band " + layer.label).c_str());
      const CPLErr err =
          o.physical ? band->RasterIO(GF_Write, 0, 0, grid.width, grid.height,
                                      const_cast<float*>(l.values.data()), grid.width,
                                      grid.height, GDT_Float32, 0, 0)
                     : band->RasterIO(GF_Write, 0, 0, grid.width, grid.height,
                                      const_cast<uint16_t*>(l.raw.data()), grid.width,
                                      grid.height, GDT_UInt16, 0, 0);
      if (err != CE_None) throw RunError("cannot write " + final_path.string() + GdalMessage());
    };

    if (threads <= 1 || nlayers <= 1) {
      for (int b = 0; b < nlayers; ++b) {
        Layer l;
        l.index = b;
        read(&l);
        grid_layer(&l);
        write(l);
      }
    } else {
      // One layer in each hand-off bounds the memory at a few layers whatever their count.
      Channel<Layer> to_grid(1), to_write(1);
      FirstError error;
      auto stage = [&](auto body) {
        try {
          body();
        } catch (...) {
          error.Set(std::current_exception());
          to_grid.Close();
          to_write.Close();
        }
      };
      std::thread reader([&] {
        stage([&] {
          for (int b = 0; b < nlayers; ++b) {
            Layer l;
            l.index = b;
            read(&l);
            if (!to_grid.Push(std::move(l))) return;
          }
          to_grid.Close();
        });
      });
      std::thread writer([&] {
        stage([&] {
          Layer l;
          while (to_write.Pop(&l)) write(l);
        });
      });
      stage([&] {
        Layer l;
        while (to_grid.Pop(&l)) {
          grid_layer(&l);
          if (!to_write.Push(std::move(l))) return;
        }
        to_write.Close();
      });
      reader.join();
      writer.join();
      error.Rethrow();
    }
  } catch (...) {
    discard();
    throw;
  }
  // Closing flushes the last blocks; its failure shows only as a CPL error.
  CPLErrorReset();
  GDALClose(out);
  if (CPLGetLastErrorType() >= CE_Failure) {
    std::error_code ec;
    std::filesystem::remove(scratch, ec);
    throw RunError("cannot finish " + final_path.string() + GdalMessage());
  }
  std::error_code ec;
  std::filesystem::rename(scratch, final_path, ec);
  if (ec) {
    std::filesystem::remove(scratch, ec);
    throw RunError("cannot move the output to " + final_path.string());
  }
  size_t reached = 0;
  for (int32_t s : map.scan) reached += s >= 0;
  if (reached == 0) std::fprintf(stderr, "swath2grid: warning: the swath does not reach the output window\n");
  return 0;
}

}  // namespace
}  // namespace swath2grid

int main(int argc, char** argv) {
  using namespace swath2grid;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const Options o = ParseOptions(args);
    if (o.help) {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    GDALAllRegister();
    CPLSetErrorHandler(CPLQuietErrorHandler);
    return Run(o);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "swath2grid: %s\n(swath2grid --help lists the options)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "swath2grid: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "swath2grid: unexpected failure\n");
    return 1;
  }
}
