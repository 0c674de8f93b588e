// Writer of the synthetic Level-1B granule (HDF4 through the SD interface).
#include "tools/quelmodis/sample_granule.h"

#include <mfhdf.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

namespace quel::sample {
namespace {

constexpr uint16_t kFill = 65535;
constexpr uint16_t kSaturatedCode = 65533;

struct SurfaceRow {
  SampleSurface surface;
  // Reflectance of bands 1..19 (13 and 14 once each: index 13 and 14), then band 26.
  double refl[20];
  double surface_kelvin;
  double bt31, bt32;
  bool atmosphere_cold;  // cloud tops: the absorbing bands see a colder layer
};

// Typical top-of-atmosphere values; band 19 follows the table's band 19 / band 2 ratio.
const SurfaceRow kSurfaces[] = {
    {SampleSurface::kVegetation,
     {0.04, 0.35, 0.03, 0.06, 0.33, 0.15, 0.06, 0.05, 0.045, 0.04, 0.055, 0.06, 0.04, 0.04, 0.25,
      0.35, 0.33, 0.22, 0.75 * 0.35, 0.01},
     298.0, 298.0, 297.0, false},
    {SampleSurface::kBareSoil,
     {0.22, 0.28, 0.12, 0.17, 0.33, 0.35, 0.30, 0.10, 0.11, 0.12, 0.15, 0.16, 0.22, 0.23, 0.26,
      0.28, 0.27, 0.19, 0.8 * 0.28, 0.01},
     310.0, 310.0, 308.0, false},
    {SampleSurface::kWater,
     {0.05, 0.02, 0.07, 0.06, 0.01, 0.01, 0.005, 0.09, 0.08, 0.075, 0.065, 0.06, 0.05, 0.05, 0.03,
      0.02, 0.02, 0.012, 0.5 * 0.02, 0.005},
     290.0, 290.0, 289.0, false},
    {SampleSurface::kSnow,
     {0.75, 0.70, 0.80, 0.78, 0.30, 0.08, 0.05, 0.82, 0.81, 0.80, 0.79, 0.78, 0.75, 0.75, 0.73,
      0.70, 0.69, 0.62, 0.85 * 0.70, 0.02},
     260.0, 260.0, 259.0, false},
    {SampleSurface::kCloud,
     {0.60, 0.62, 0.58, 0.59, 0.55, 0.45, 0.30, 0.57, 0.57, 0.58, 0.59, 0.59, 0.60, 0.60, 0.61,
      0.62, 0.61, 0.35, 0.4 * 0.62, 0.15},
     240.0, 240.0, 238.0, true},
};

const SurfaceRow* RowOf(SampleSurface s) {
  for (const SurfaceRow& row : kSurfaces)
    if (row.surface == s) return &row;
  return nullptr;
}

int BandOfLabel(const std::string& label) { return modis::BandOfSlot(modis::SlotOfLabel(label)); }

// Index into SurfaceRow::refl of a reflective band label.
int ReflIndex(const std::string& label) {
  const int band = BandOfLabel(label);
  if (band == 26) return 19;
  return band - 1;
}

bool IsEmissive(const std::string& label) { return modis::IsEmissiveBand(BandOfLabel(label)); }

double EmissiveKelvin(const SurfaceRow& row, int band) {
  const double ts = row.surface_kelvin;
  const bool cold = row.atmosphere_cold;
  switch (band) {
    case 20: return ts + 2.0;
    case 21:
    case 22: return ts + 1.0;
    case 23: return ts;
    case 24: return cold ? 235.0 : 250.0;
    case 25: return cold ? 238.0 : 255.0;
    case 27: return cold ? 230.0 : 240.0;
    case 28: return cold ? 235.0 : 250.0;
    case 29: return ts - 1.0;
    case 30: return cold ? 235.0 : 265.0;
    case 31: return row.bt31;
    case 32: return row.bt32;
    case 33: return cold ? 232.0 : 250.0;
    case 34: return cold ? 230.0 : 240.0;
    case 35: return cold ? 225.0 : 232.0;
    case 36: return cold ? 220.0 : 222.0;
    default: return ts;
  }
}

// Dimension names of the Level-1B files end with the swath's name.
constexpr const char* kSwathSuffix = ":MODIS_SWATH_Type_L1B";

// Per-resolution file layout.
struct FileLayout {
  const char* suffix;
  int factor;  // pixels per 1 km pixel along each axis
  const char* line_dim;
  const char* column_dim;
};

const FileLayout kLayouts[3] = {
    {"MOD021KM", 1, "10*nscans:MODIS_SWATH_Type_L1B", "Max_EV_frames:MODIS_SWATH_Type_L1B"},
    {"MOD02HKM", 2, "20*nscans:MODIS_SWATH_Type_L1B", "2*Max_EV_frames:MODIS_SWATH_Type_L1B"},
    {"MOD02QKM", 4, "40*nscans:MODIS_SWATH_Type_L1B", "4*Max_EV_frames:MODIS_SWATH_Type_L1B"},
};

// Closes an SD file or dataset on every path.
class SdHandle {
 public:
  SdHandle(int32 id, intn (*close)(int32)) : id_(id), close_(close) {}
  ~SdHandle() {
    if (id_ != FAIL) close_(id_);
  }
  SdHandle(const SdHandle&) = delete;
  SdHandle& operator=(const SdHandle&) = delete;
  int32 get() const { return id_; }
  bool ok() const { return id_ != FAIL; }
  // Closes now and reports whether closing (which flushes) succeeded.
  bool Close() {
    const intn r = id_ != FAIL ? close_(id_) : FAIL;
    id_ = FAIL;
    return r != FAIL;
  }

 private:
  int32 id_;
  intn (*close_)(int32);
};

class Writer {
 public:
  explicit Writer(std::string* error) : error_(error) {}

  bool Fail(const std::string& what) {
    if (error_) *error_ = what;
    return false;
  }

  // Creates one SDS of rank 2 or 3 and writes its data and attributes.
  template <typename T>
  bool WriteSds(int32 sd, const char* name, int32 type, const std::vector<int32>& dims,
                const std::vector<const char*>& dim_names, const std::vector<T>& data,
                const std::function<bool(int32)>& attributes) {
    std::vector<int32> d = dims;
    SdHandle sds(SDcreate(sd, name, type, static_cast<int32>(d.size()), d.data()), SDendaccess);
    if (!sds.ok()) return Fail(std::string("cannot create SDS ") + name);
    for (size_t i = 0; i < dim_names.size(); ++i) {
      if (SDsetdimname(SDgetdimid(sds.get(), static_cast<intn>(i)), dim_names[i]) == FAIL)
        return Fail(std::string("cannot name a dimension of ") + name);
    }
    if (!attributes(sds.get())) return Fail(std::string("cannot set attributes of ") + name);
    std::vector<int32> start(d.size(), 0);
    if (SDwritedata(sds.get(), start.data(), nullptr, d.data(),
                    const_cast<T*>(data.data())) == FAIL)
      return Fail(std::string("cannot write SDS ") + name);
    if (!sds.Close()) return Fail(std::string("cannot close SDS ") + name);
    return true;
  }

 private:
  std::string* error_;
};

bool SetText(int32 id, const char* name, const std::string& text) {
  return SDsetattr(id, name, DFNT_CHAR8, static_cast<int32>(text.size()), text.c_str()) != FAIL;
}

// Deterministic texture in [-1, 1] so that the scene is not flat.
double Texture(const SampleGround& g) {
  return std::sin(g.along_km / 3.1 + 0.7) * std::cos(g.cross_km / 4.3);
}

uint16_t CountOf(double value, double scale, double offset) {
  const double c = std::round(value / scale + offset);
  return static_cast<uint16_t>(std::clamp(c, 0.0, 32767.0));
}

// Count of one band over a surface with texture t.
uint16_t LandscapeCount(SampleSurface surface, double t, const std::string& label) {
  if (surface == SampleSurface::kFill) return kFill;
  if (surface == SampleSurface::kSaturated) return kSaturatedCode;
  const SurfaceRow& row = *RowOf(surface);
  const SampleScales sc = SampleScalesOf(label);
  if (IsEmissive(label)) {
    const int band = BandOfLabel(label);
    const double kelvin = EmissiveKelvin(row, band) + 1.5 * t;
    const double radiance = modis::BandRadiance(band, modis::Platform::Terra, kelvin);
    return CountOf(radiance, sc.radiance_scale, sc.radiance_offset);
  }
  double refl = row.refl[ReflIndex(label)];
  if (surface == SampleSurface::kVegetation) {
    // Denser and sparser stands: red falls as near infrared rises.
    const int band = BandOfLabel(label);
    refl *= (band == 1 || band == 3 || band == 4) ? 1.0 - 0.3 * t : 1.0 + 0.15 * t;
  } else {
    refl *= 1.0 + 0.05 * t;
  }
  return CountOf(refl, sc.reflectance_scale, sc.reflectance_offset);
}

// Ground position of pixel (line, sample) of a file with `factor` pixels per 1 km pixel: inside
// one scan a pixel sits at 1 km position ((line - (factor - 1) / 2) / factor, sample / factor).
SampleGround PixelGround(const SampleOptions& o, int factor, int line, int sample) {
  const int per_scan = 10 * factor;
  const int scan = line / per_scan;
  const double local = ((line % per_scan) - (factor - 1) / 2.0) / factor;
  return SampleGroundOf(o, scan, local, static_cast<double>(sample) / factor);
}

bool WriteLevel1b(const SampleOptions& o, int resolution, const std::string& path,
                  std::string* error) {
  Writer w(error);
  const FileLayout& layout = kLayouts[resolution];
  const int lines = 10 * o.scans * layout.factor;
  const int columns = o.columns * layout.factor;
  SdHandle sd(SDstart(path.c_str(), DFACC_CREATE), SDend);
  if (!sd.ok()) return w.Fail("cannot create " + path);
  if (!SetText(sd.get(), "Platform", "Terra")) return w.Fail("cannot annotate " + path);

  // Surfaces and texture are shared by all bands of the file.
  const size_t plane = static_cast<size_t>(lines) * columns;
  std::vector<SampleSurface> surfaces(plane);
  std::vector<double> texture(plane);
  for (int l = 0; l < lines; ++l) {
    for (int s = 0; s < columns; ++s) {
      const SampleGround g = PixelGround(o, layout.factor, l, s);
      surfaces[static_cast<size_t>(l) * columns + s] = SampleSurfaceAt(o, g);
      texture[static_cast<size_t>(l) * columns + s] = Texture(g);
    }
  }

  for (const modis::SdsLayout& sds : modis::kSdsLayouts) {
    if (sds.resolution != resolution) continue;
    const int nb = sds.slots.count;
    std::vector<uint16_t> data(plane * nb);
    std::vector<float> rad_scales, rad_offsets, ref_scales, ref_offsets;
    const std::string band_names = modis::BandNames(sds);
    const std::string band_dim = std::string(sds.band_dimension) + kSwathSuffix;
    for (int b = 0; b < nb; ++b) {
      const int slot = sds.slots[b];
      const std::string label = modis::SlotLabel(slot);
      const SampleScales sc = SampleScalesOf(label);
      rad_scales.push_back(sc.radiance_scale);
      rad_offsets.push_back(sc.radiance_offset);
      ref_scales.push_back(sc.reflectance_scale);
      ref_offsets.push_back(sc.reflectance_offset);
      uint16_t* out = data.data() + plane * b;
      for (int l = 0; l < lines; ++l) {
        for (int s = 0; s < columns; ++s) {
          const size_t i = static_cast<size_t>(l) * columns + s;
          const SampleSurface surface = surfaces[i];
          if (o.pattern == SamplePattern::kLandscape) {
            out[i] = LandscapeCount(surface, texture[i], label);
            continue;
          }
          // Coded: band 2 (the line index) carries no fill, so coverage can be checked on it.
          if (slot != 1 && surface == SampleSurface::kFill) {
            out[i] = kFill;
          } else if (slot != 1 && surface == SampleSurface::kSaturated) {
            out[i] = kSaturatedCode;
          } else {
            out[i] = static_cast<uint16_t>(slot == 0 ? s : slot == 1 ? l : SampleBandCode(label));
          }
        }
      }
    }
    auto attributes = [&](int32 id) {
      const uint16_t fill = kFill;
      const uint16_t range[2] = {0, 32767};
      return SDsetattr(id, "_FillValue", DFNT_UINT16, 1, &fill) != FAIL &&
             SDsetattr(id, "valid_range", DFNT_UINT16, 2, range) != FAIL &&
             SetText(id, "long_name", "Earth View Science Data") &&
             SetText(id, "band_names", band_names) &&
             SDsetattr(id, "radiance_scales", DFNT_FLOAT32, nb, rad_scales.data()) != FAIL &&
             SDsetattr(id, "radiance_offsets", DFNT_FLOAT32, nb, rad_offsets.data()) != FAIL &&
             SetText(id, "radiance_units", "Watts/m^2/micrometer/steradian") &&
             (sds.emissive ||
              (SDsetattr(id, "reflectance_scales", DFNT_FLOAT32, nb, ref_scales.data()) != FAIL &&
               SDsetattr(id, "reflectance_offsets", DFNT_FLOAT32, nb, ref_offsets.data()) !=
                   FAIL &&
               SetText(id, "reflectance_units", "none")));
    };
    if (!w.WriteSds<uint16_t>(sd.get(), sds.name, DFNT_UINT16, {nb, lines, columns},
                              {band_dim.c_str(), layout.line_dim, layout.column_dim}, data,
                              attributes))
      return false;
    if (!o.uncertainty) continue;
    // Each EV_ SDS has its uncertainty index beside it (a constant, plausible index here).
    const std::vector<uint8_t> uncertainty(data.size(), 3);
    auto uncertainty_attributes = [](int32 id) {
      const uint8_t fill = 15;
      return SDsetattr(id, "_FillValue", DFNT_UINT8, 1, &fill) != FAIL &&
             SetText(id, "long_name", "Uncertainty index for Earth View data");
    };
    if (!w.WriteSds<uint8_t>(sd.get(), (std::string(sds.name) + "_Uncert_Indexes").c_str(),
                             DFNT_UINT8, {nb, lines, columns},
                             {band_dim.c_str(), layout.line_dim, layout.column_dim}, uncertainty,
                             uncertainty_attributes))
      return false;
  }
  if (!sd.Close()) return w.Fail("cannot close " + path);
  return true;
}

bool WriteGeolocation(const SampleOptions& o, const std::string& path, std::string* error) {
  Writer w(error);
  const int lines = 10 * o.scans, columns = o.columns;
  SdHandle sd(SDstart(path.c_str(), DFACC_CREATE), SDend);
  if (!sd.ok()) return w.Fail("cannot create " + path);
  const size_t plane = static_cast<size_t>(lines) * columns;
  std::vector<float> lat(plane), lon(plane);
  std::vector<int16_t> zenith(plane);
  for (int l = 0; l < lines; ++l) {
    for (int s = 0; s < columns; ++s) {
      const size_t i = static_cast<size_t>(l) * columns + s;
      const SampleGround g = PixelGround(o, 1, l, s);
      double la, lo;
      SampleLatLon(g, &la, &lo);
      lat[i] = static_cast<float>(la);
      lon[i] = static_cast<float>(lo);
      // Mid-morning in winter: the sun is low and lower to the north and west.
      const double sza = 52.0 + 0.04 * g.along_km - 0.02 * g.cross_km;
      zenith[i] = static_cast<int16_t>(std::lround(sza * 100.0));
    }
  }
  const std::vector<const char*> dims = {"nscans*10:MODIS_Swath_Type_GEO",
                                         "mframes:MODIS_Swath_Type_GEO"};
  auto degrees = [&](float lo, float hi) {
    return [lo, hi](int32 id) {
      const float fill = -999.0f;
      const float range[2] = {lo, hi};
      return SetText(id, "units", "degrees") &&
             SDsetattr(id, "valid_range", DFNT_FLOAT32, 2, range) != FAIL &&
             SDsetattr(id, "_FillValue", DFNT_FLOAT32, 1, &fill) != FAIL;
    };
  };
  auto zenith_attributes = [](int32 id) {
    const int16_t fill = -32767;
    const int16_t range[2] = {0, 18000};
    const double scale = 0.01;
    return SetText(id, "units", "degrees") &&
           SDsetattr(id, "valid_range", DFNT_INT16, 2, range) != FAIL &&
           SDsetattr(id, "_FillValue", DFNT_INT16, 1, &fill) != FAIL &&
           SDsetattr(id, "scale_factor", DFNT_FLOAT64, 1, &scale) != FAIL;
  };
  if (!w.WriteSds<float>(sd.get(), "Latitude", DFNT_FLOAT32, {lines, columns}, dims, lat,
                         degrees(-90.0f, 90.0f)) ||
      !w.WriteSds<float>(sd.get(), "Longitude", DFNT_FLOAT32, {lines, columns}, dims, lon,
                         degrees(-180.0f, 180.0f)) ||
      !w.WriteSds<int16_t>(sd.get(), "SolarZenith", DFNT_INT16, {lines, columns}, dims, zenith,
                           zenith_attributes))
    return false;
  if (!sd.Close()) return w.Fail("cannot close " + path);
  return true;
}

}  // namespace

double SampleSurfaceValue(SampleSurface surface, const std::string& label) {
  const SurfaceRow* row = RowOf(surface);
  if (!row) return std::numeric_limits<double>::quiet_NaN();
  if (IsEmissive(label)) return EmissiveKelvin(*row, std::atoi(label.c_str()));
  return row->refl[ReflIndex(label)];
}

bool WriteSampleGranule(const std::string& folder, std::string* error) {
  return WriteSampleGranule(folder, SampleOptions{}, nullptr, error);
}

bool WriteSampleGranule(const std::string& folder, const SampleOptions& options,
                        std::vector<std::string>* written, std::string* error) {
  try {
    if (options.scans < 1 || options.scans > 203 || options.columns < 2 ||
        options.first_column < 0 || options.first_column + options.columns > 1354) {
      if (error) *error = "the sample must have 1 to 203 scans and a cut inside 1354 columns";
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder)) {
      if (error) *error = "cannot create folder " + folder;
      return false;
    }
    const std::string base = folder + "/" + SampleBaseName() + ".";
    std::vector<std::string> files;
    for (int r = 0; r < 3; ++r) {
      const std::string path = base + kLayouts[r].suffix + ".hdf";
      if (!WriteLevel1b(options, r, path, error)) return false;
      files.push_back(path);
    }
    const std::string geo = base + "MOD03.hdf";
    if (!WriteGeolocation(options, geo, error)) return false;
    files.push_back(geo);
    if (written) *written = files;
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace quel::sample
