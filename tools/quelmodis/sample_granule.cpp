// Writer of the synthetic Level-1B granule (HDF4 through the SD interface).
#include "tools/quelmodis/sample_granule.h"

#include <mfhdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

#include "tools/quelmodis/sample_eos.h"
#include "tools/quelmodis/sample_metadata.h"

namespace quel::sample {
namespace {

// Both codes lie above 32767, the highest count CountOf can return, so comparing with 32767
// separates measured pixels from coded ones.
constexpr uint16_t kFill = 65535;
constexpr uint16_t kSaturatedCode = 65533;

// One surface's spectrum, from which LandscapeCount makes pixel counts and SampleSurfaceValue
// reports the untextured value. Reflectances are found through ReflIndex, temperatures through
// EmissiveKelvin.
struct SurfaceRow {
  SampleSurface surface;
  // Reflectance of bands 1..19 (13 and 14 once each: index 13 and 14), then band 26.
  double refl[20];
  // Base of the bands that follow the ground temperature in EmissiveKelvin; bands 31 and 32 have
  // their own values below and do not use it.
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

// Null for a surface without a table row, which includes kFill and kSaturated. LandscapeCount
// handles those two before it dereferences the result, and SampleSurfaceValue turns null into NaN.
const SurfaceRow* RowOf(SampleSurface s) {
  for (const SurfaceRow& row : kSurfaces)
    if (row.surface == s) return &row;
  return nullptr;
}

int BandOfLabel(const std::string& label) { return modis::BandOfSlot(modis::SlotOfLabel(label)); }

// Index into SurfaceRow::refl of a reflective band label.
int ReflIndex(const std::string& label) {
  // Band 7 gives index 6 and band 26 gives 19. The label must be reflective: emissive band 20
  // would also land on 19, so callers test IsEmissive first.
  const int band = BandOfLabel(label);
  if (band == 26) return 19;
  return band - 1;
}

bool IsEmissive(const std::string& label) { return modis::IsEmissiveBand(BandOfLabel(label)); }

// Brightness temperature in kelvin before texture. Some bands follow the surface with a small
// offset, 31 and 32 come from the table, and the absorbing bands have fixed values with a colder
// one for cloud tops. For the cloud row, band 20 gives 240 + 2 = 242, band 31 gives 240 and band
// 33 gives 232.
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

constexpr const char* kL1bSwath = "MODIS_SWATH_Type_L1B";
constexpr const char* kGeoSwath = "MODIS_Swath_Type_GEO";
// Used for the granule's end time: 203 scans last 203 x 1.4771 = 299.85 s, just under five
// minutes.
constexpr double kScanSeconds = 1.4771;  // one turn of the two-sided scan mirror's half

// Per-resolution file layout.
struct FileLayout {
  const char* product;  // after MOD / MYD
  int factor;           // pixels per 1 km pixel along each axis
  const char* line_dim;
  const char* column_dim;
  const char* size_name;  // as in the product's long name
  double line_offset;     // fractional line offset of the 1 km geolocation in this file
};

// Indexed by resolution 0, 1 and 2, the same numbers that select rows of modis::kSdsLayouts. The
// geolocation file passes -1 and must not reach this table.
const FileLayout kLayouts[3] = {
    {"021KM", 1, "10*nscans", "Max_EV_frames", "1km", 0.0},
    {"02HKM", 2, "20*nscans", "2*Max_EV_frames", "500m", 0.5},
    {"02QKM", 4, "40*nscans", "4*Max_EV_frames", "250m", 0.5},
};

// HDF4 number type of each C++ element type, and its name in StructMetadata.0.
template <typename T>
struct Hdf;
// The primary template has no body, so an element type without a specialisation here fails to
// compile. SwathFile::Write takes both the SDS type and the StructMetadata.0 type name from the
// same specialisation, which keeps the two in agreement.
template <> struct Hdf<uint8_t> { static constexpr int32 type = DFNT_UINT8; static constexpr const char* name = "DFNT_UINT8"; };
template <> struct Hdf<int8_t> { static constexpr int32 type = DFNT_INT8; static constexpr const char* name = "DFNT_INT8"; };
template <> struct Hdf<uint16_t> { static constexpr int32 type = DFNT_UINT16; static constexpr const char* name = "DFNT_UINT16"; };
template <> struct Hdf<int16_t> { static constexpr int32 type = DFNT_INT16; static constexpr const char* name = "DFNT_INT16"; };
template <> struct Hdf<int32_t> { static constexpr int32 type = DFNT_INT32; static constexpr const char* name = "DFNT_INT32"; };
template <> struct Hdf<float> { static constexpr int32 type = DFNT_FLOAT32; static constexpr const char* name = "DFNT_FLOAT32"; };
template <> struct Hdf<double> { static constexpr int32 type = DFNT_FLOAT64; static constexpr const char* name = "DFNT_FLOAT64"; };

// Closes an SD file or dataset on every path.
class SdHandle {
 public:
  // The closing function is a parameter because a file needs SDend and a dataset needs
  // SDendaccess. A FAIL id is accepted and is never passed to it.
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
    // Clearing the id keeps the destructor from closing twice. A second call, or one on a handle
    // that never opened, returns false.
    const intn r = id_ != FAIL ? close_(id_) : FAIL;
    id_ = FAIL;
    return r != FAIL;
  }

 private:
  int32 id_;
  intn (*close_)(int32);
};

bool SetText(int32 id, const char* name, const std::string& text) {
  // The length leaves out the terminating null, so the stored attribute holds just the characters.
  return SDsetattr(id, name, DFNT_CHAR8, static_cast<int32>(text.size()), text.c_str()) != FAIL;
}

template <typename T>
bool SetValues(int32 id, const char* name, const std::vector<T>& values) {
  // Callers that pass a braced list must name T, since it cannot be deduced from braces. That also
  // fixes the stored type: {0, 32767} becomes two uint16 values rather than two ints.
  return SDsetattr(id, name, Hdf<T>::type, static_cast<int32>(values.size()), values.data()) !=
         FAIL;
}

template <typename T>
bool SetValue(int32 id, const char* name, T value) {
  return SetValues(id, name, std::vector<T>{value});
}

// One HDF4 file of the granule being written: its SDS through the SD interface, and the
// HDF-EOS description of its swath (structure metadata and Vgroups) added on Finish().
class SwathFile {
 public:
  // DFACC_CREATE starts a new file and replaces one already at the path. Check ok() first, then
  // call Write for each field, set the dimension maps through structure(), and call Finish last.
  // The error pointer is kept, so its target must outlive this object; it may be null.
  SwathFile(const std::string& path, const char* swath, std::string* error)
      : path_(path), sd_(SDstart(path.c_str(), DFACC_CREATE), SDend), error_(error) {
    structure_.name = swath;
    groups_.name = swath;
  }

  bool ok() const { return sd_.ok(); }
  int32 sd() const { return sd_.get(); }
  SwathStructure& structure() { return structure_; }

  // Returns false so that a caller can report and leave in one statement.
  bool Fail(const std::string& what) {
    if (error_) *error_ = what + " (" + path_ + ")";
    return false;
  }

  // Creates one SDS with the swath's dimension names, writes its data and attributes, and
  // lists it as a geolocation or data field of the swath.
  template <typename T>
  bool Write(bool geolocation, const std::string& name, const std::vector<std::string>& dims,
             const std::vector<int>& sizes, const std::vector<T>& data,
             const std::function<bool(int32)>& attributes) {
    // Registering the field first means that a size conflict stops the write before an SDS is
    // created.
    if (!structure_.Add(geolocation, {name, Hdf<T>::name, dims}, sizes))
      return Fail("dimension sizes of " + name + " disagree with the file's");
    std::vector<int32> d(sizes.begin(), sizes.end());
    // The handle closes the dataset on each early return below; the explicit Close at the end is
    // there to learn whether closing worked.
    SdHandle sds(SDcreate(sd_.get(), name.c_str(), Hdf<T>::type, static_cast<int32>(d.size()),
                          d.data()),
                 SDendaccess);
    if (!sds.ok()) return Fail("cannot create SDS " + name);
    for (size_t i = 0; i < dims.size(); ++i) {
      // Gives names such as "10*nscans:MODIS_SWATH_Type_L1B". The SD interface treats dimensions
      // of one name as the same dimension, so fields on the same grid share theirs.
      const std::string full = dims[i] + ":" + structure_.name;
      if (SDsetdimname(SDgetdimid(sds.get(), static_cast<intn>(i)), full.c_str()) == FAIL)
        return Fail("cannot name a dimension of " + name);
    }
    if (!attributes(sds.get())) return Fail("cannot set attributes of " + name);
    std::vector<int32> start(d.size(), 0);
    // A start of zeros, a null stride and the full sizes write the whole array in one call, so
    // data must hold the product of sizes. The cast is needed because the C function takes a
    // non-const pointer, although it only reads.
    if (SDwritedata(sds.get(), start.data(), nullptr, d.data(), const_cast<T*>(data.data())) ==
        FAIL)
      return Fail("cannot write SDS " + name);
    // The reference has to be taken while the dataset id is open. It is kept because the id is
    // gone by the time WriteSwathGroups lists the fields.
    const int32 ref = SDidtoref(sds.get());
    if (ref == FAIL) return Fail("no reference for SDS " + name);
    (geolocation ? groups_.geo_refs : groups_.data_refs).push_back(ref);
    if (!sds.Close()) return Fail("cannot close SDS " + name);
    return true;
  }

  // Writes the ECS and structure metadata, closes the SD interface and adds the swath Vgroups.
  bool Finish(const GranuleFacts& facts) {
    // The order matters. The text attributes need the SD interface open, and StructMetadata must
    // see all fields and maps. The file is then closed before WriteSwathGroups opens it again
    // through the H interface. No Write may follow.
    if (!SetText(sd_.get(), "HDFEOSVersion", "HDFEOS_V2.19") ||
        !SetText(sd_.get(), "StructMetadata.0", StructMetadata(structure_)) ||
        !SetText(sd_.get(), "CoreMetadata.0", CoreMetadata(facts)) ||
        !SetText(sd_.get(), "ArchiveMetadata.0", ArchiveMetadata(facts)))
      return Fail("cannot write the metadata");
    if (!sd_.Close()) return Fail("cannot close");
    return WriteSwathGroups(path_, groups_, error_);
  }

 private:
  std::string path_;
  SdHandle sd_;
  std::string* error_;
  SwathStructure structure_;
  SwathGroups groups_;
};

// Deterministic texture in [-1, 1] so that the scene is not flat.
double Texture(const SampleGround& g) {
  // Depends on ground position alone, so one place has the same texture in files of different
  // resolution. The waves repeat about every 19.5 km along the track (2 pi x 3.1) and 27 km across
  // it (2 pi x 4.3).
  return std::sin(g.along_km / 3.1 + 0.7) * std::cos(g.cross_km / 4.3);
}

// Inverts value = scale x (count - offset). With scale 0.01 and offset 100, a value of 50 gives
// 5000 + 100 = 5100. Clamping to 0..32767 keeps an extreme value from wrapping around or being
// mistaken for a fill or saturation code.
uint16_t CountOf(double value, double scale, double offset) {
  const double c = std::round(value / scale + offset);
  return static_cast<uint16_t>(std::clamp(c, 0.0, 32767.0));
}

// Count of one band over a surface with texture t.
uint16_t LandscapeCount(modis::Platform platform, SampleSurface surface, double t,
                        const std::string& label) {
  // The two coded surfaces must leave here, because RowOf returns null for them and the result is
  // dereferenced below.
  if (surface == SampleSurface::kFill) return kFill;
  if (surface == SampleSurface::kSaturated) return kSaturatedCode;
  const SurfaceRow& row = *RowOf(surface);
  const SampleScales sc = SampleScalesOf(label);
  if (IsEmissive(label)) {
    const int band = BandOfLabel(label);
    // Texture moves the temperature by up to 1.5 K either way. It is applied before the conversion
    // to radiance, so the count follows the band's radiance curve and not a straight line.
    const double kelvin = EmissiveKelvin(row, band) + 1.5 * t;
    const double radiance = modis::BandRadiance(band, platform, kelvin);
    return CountOf(radiance, sc.radiance_scale, sc.radiance_offset);
  }
  double refl = row.refl[ReflIndex(label)];
  if (surface == SampleSurface::kVegetation) {
    // Denser and sparser stands: red falls as near infrared rises.
    const int band = BandOfLabel(label);
    // At t = 1, band 1 falls from 0.04 to 0.04 x 0.7 = 0.028 while band 2 rises from 0.35 to 0.35
    // x 1.15 = 0.4025. At t = -1 they are 0.052 and 0.2975, so the contrast between the two bands
    // varies across the scene.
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

// The long name a science SDS carries: "Earth View 1KM Emissive Bands Scaled Integers".
std::string LongNameOf(const std::string& sds) {
  struct Row {
    const char* sds;
    const char* text;
  };
  static const Row kRows[] = {
      {"EV_250_Aggr1km_RefSB", "Earth View 250M Aggregated 1km Reflective Solar Bands"},
      {"EV_500_Aggr1km_RefSB", "Earth View 500M Aggregated 1km Reflective Solar Bands"},
      {"EV_1KM_RefSB", "Earth View 1KM Reflective Solar Bands"},
      {"EV_1KM_Emissive", "Earth View 1KM Emissive Bands"},
      {"EV_250_Aggr500_RefSB", "Earth View 250M Aggregated 500M Reflective Solar Bands"},
      {"EV_500_RefSB", "Earth View 500M Reflective Solar Bands"},
      {"EV_250_RefSB", "Earth View 250M Reflective Solar Bands"},
      {"EV_Band26", "Earth View Band 26"},
  };
  // An exact match is needed. A name not in the table gets the generic "Earth View", to which
  // WriteScience adds its suffixes in the same way.
  for (const Row& r : kRows)
    if (sds == r.sds) return r.text;
  return "Earth View";
}

// Samples aggregated into one pixel of an aggregated SDS at most (triangular weighting along
// the scan): 28 from 250 m to 1 km, 6 from 500 m to 1 km and from 250 m to 500 m.
int8_t MaxSamplesUsed(const std::string& sds) {
  return sds == "EV_250_Aggr1km_RefSB" ? 28 : 6;
}

// One science SDS's planes and attributes.
struct ScienceSds {
  std::string name;
  // One slot per plane of counts: plane b starts at b x lines x columns and belongs to slots[b].
  // WriteScience builds its per-band attributes in this order, so both must be filled in step.
  std::vector<int> slots;
  bool emissive = false;
  std::vector<uint16_t> counts;  // band-major
};

// Writes a scaled-integer SDS (3-D, or 2-D for a single band without band dimension) and, when
// asked, its uncertainty index and samples-used SDSs.
bool WriteScience(SwathFile* file, const SampleOptions& o, const ScienceSds& s,
                  const std::string& band_dim, const FileLayout& layout, int lines, int columns,
                  const std::vector<float>& texture) {
  const int nb = static_cast<int>(s.slots.size());
  // An empty band dimension name means one band stored as lines x columns. It also leaves out
  // band_names; the scales and offsets are still written, with one entry each.
  const bool single = band_dim.empty();
  std::vector<std::string> dims = {layout.line_dim, layout.column_dim};
  std::vector<int> sizes = {lines, columns};
  if (!single) {
    dims.insert(dims.begin(), band_dim);
    sizes.insert(sizes.begin(), nb);
  }
  std::vector<float> rad_scales, rad_offsets, ref_scales, ref_offsets, cnt_scales, cnt_offsets;
  std::string band_names;
  // Entry i of each list describes plane i of the SDS, so a reader can pair scale, offset and name
  // by index. Reflectance lists are gathered for emissive bands too, but the attribute writer
  // below leaves them out.
  for (int slot : s.slots) {
    const std::string label = modis::SlotLabel(slot);
    const SampleScales sc = SampleScalesOf(label);
    band_names += (band_names.empty() ? "" : ",") + label;
    rad_scales.push_back(sc.radiance_scale);
    rad_offsets.push_back(sc.radiance_offset);
    ref_scales.push_back(sc.reflectance_scale);
    ref_offsets.push_back(sc.reflectance_offset);
    cnt_scales.push_back(sc.counts_scale);
    cnt_offsets.push_back(sc.reflectance_offset);
  }
  const std::string long_name = LongNameOf(s.name);
  auto science = [&](int32 id) {
    // The chain stops at the first attribute that fails, and SwathFile::Write then reports the SDS
    // by name.
    bool ok = SetText(id, "long_name", long_name + " Scaled Integers") &&
              SetText(id, "units", "none") &&
              SetValues<uint16_t>(id, "valid_range", {0, 32767}) &&
              SetValue<uint16_t>(id, "_FillValue", kFill) &&
              (single || SetText(id, "band_names", band_names)) &&
              SetValues(id, "radiance_scales", rad_scales) &&
              SetValues(id, "radiance_offsets", rad_offsets) &&
              SetText(id, "radiance_units", "Watts/m^2/micrometer/steradian");
    if (!s.emissive) {
      ok = ok && SetValues(id, "reflectance_scales", ref_scales) &&
           SetValues(id, "reflectance_offsets", ref_offsets) &&
           SetText(id, "reflectance_units", "none") &&
           SetValues(id, "corrected_counts_scales", cnt_scales) &&
           SetValues(id, "corrected_counts_offsets", cnt_offsets) &&
           SetText(id, "corrected_counts_units", "counts");
    }
    return ok;
  };
  if (!file->Write<uint16_t>(false, s.name, dims, sizes, s.counts, science)) return false;
  // Without uncertainty the samples-used SDS is left out as well.
  if (!o.uncertainty) return true;

  // Uncertainty index: percent = specified_uncertainty x exp(UI / scaling_factor); 15 where the
  // value is a code, 255 where it is fill.
  const size_t plane = static_cast<size_t>(lines) * columns;
  // Same shape and order as the counts, so dims and sizes are reused for the companion SDSs.
  std::vector<uint8_t> index(s.counts.size());
  for (size_t i = 0; i < index.size(); ++i) {
    const uint16_t c = s.counts[i];
    // Measured pixels get 2, 3 or 4, since the texture rounds to -1, 0 or 1. Fill is tested first
    // because 65535 is also above 32767. All bands share one texture plane, hence the modulo: with
    // 1000 pixels per plane, element 2350 reads texture 350.
    index[i] = c == kFill ? 255
               : c > 32767 ? 15
                           : static_cast<uint8_t>(3 + std::lround(texture[i % plane]));
  }
  // With these constants an index of 3 means 1.5 x exp(3 / 7), about 2.3 percent, for a reflective
  // band, and 0.75 x exp(3 / 5), about 1.4 percent, for an emissive one.
  const std::vector<float> specified(static_cast<size_t>(nb), s.emissive ? 0.75f : 1.5f);
  const std::vector<float> scaling(static_cast<size_t>(nb), s.emissive ? 5.0f : 7.0f);
  auto uncertainty = [&](int32 id) {
    return SetText(id, "long_name", long_name + " Uncertainty Indexes") &&
           SetText(id, "units", "none") && SetValues<uint8_t>(id, "valid_range", {0, 15}) &&
           SetValue<uint8_t>(id, "_FillValue", 255) &&
           SetValues(id, "specified_uncertainty", specified) &&
           SetValues(id, "scaling_factor", scaling) &&
           SetText(id, "uncertainty_units", "percent");
  };
  if (!file->Write<uint8_t>(false, s.name + "_Uncert_Indexes", dims, sizes, index, uncertainty))
    return false;
  // The name decides: bands at their native resolution, EV_Band26 included, have no aggregation to
  // describe and are complete here.
  if (s.name.find("Aggr") == std::string::npos) return true;

  const int8_t most = MaxSamplesUsed(s.name);
  std::vector<int8_t> used(s.counts.size());
  // Saturated pixels also get the full number; only fill gets 0. The value 0 is inside the valid
  // range and differs from the SDS's own fill value of -1.
  for (size_t i = 0; i < used.size(); ++i) used[i] = s.counts[i] == kFill ? 0 : most;
  auto samples = [&](int32 id) {
    return SetText(id, "long_name", long_name + " Number of Samples Used in Aggregation") &&
           SetText(id, "units", "none") && SetValues<int8_t>(id, "valid_range", {0, most}) &&
           SetValue<int8_t>(id, "_FillValue", -1);
  };
  return file->Write<int8_t>(false, s.name + "_Samples_Used", dims, sizes, used, samples);
}

// ---- geolocation ---------------------------------------------------------------------------

// Bearing (radians, from north) from the first point to the second.
double Bearing(double lat1, double lon1, double lat2, double lon2) {
  // Initial great-circle bearing. atan2 keeps the result within -180 to 180 degrees, west being
  // negative, which suits the signed azimuth fields. On the equator, from longitude 0 to 1, the
  // second argument is 0 and the first is positive, giving 90 degrees.
  const double d2r = 3.14159265358979323846 / 180.0;
  const double p1 = lat1 * d2r, p2 = lat2 * d2r, dl = (lon2 - lon1) * d2r;
  return std::atan2(std::sin(dl) * std::cos(p2),
                    std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
}

// Geolocation fields over a grid of 1 km positions (fractional line inside the scan, sample).
struct GeoPlanes {
  // All planes have rows x columns elements in row order and share one index. Angles are stored in
  // hundredths of a degree and range in units of 25 m; the scale_factor attributes in
  // WriteGeolocation must match.
  std::vector<float> lat, lon;
  std::vector<int16_t> height, sensor_zenith, sensor_azimuth, solar_zenith, solar_azimuth;
  std::vector<uint16_t> range;
  std::vector<uint8_t> land_sea, gflags;
};

// 45.678 degrees becomes 4568. An int16 holds up to 327.67 degrees, enough for the angles used
// here.
int16_t Centi(double degrees) { return static_cast<int16_t>(std::lround(degrees * 100.0)); }

// rows: (scan, line inside the scan) of each row; columns: samples of the cut.
GeoPlanes ComputeGeolocation(const SampleOptions& o,
                             const std::vector<std::pair<int, double>>& rows,
                             const std::vector<double>& columns) {
  GeoPlanes g;
  const size_t n = rows.size() * columns.size();
  g.lat.resize(n);
  g.lon.resize(n);
  g.height.resize(n);
  g.sensor_zenith.resize(n);
  g.sensor_azimuth.resize(n);
  g.solar_zenith.resize(n);
  g.solar_azimuth.resize(n);
  g.range.resize(n);
  g.land_sea.resize(n);
  g.gflags.assign(n, 0);
  const double r2d = 180.0 / 3.14159265358979323846;
  const bool aqua = o.platform == modis::Platform::Aqua;
  // Advances once per pixel in row order, the layout that the dims passed to WriteGeolocation
  // describe.
  size_t i = 0;
  for (const auto& row : rows) {
    for (double sample : columns) {
      const SampleGround ground = SampleGroundOf(o, row.first, row.second, sample);
      double la, lo, nla, nlo;
      SampleLatLon(o.platform, ground, &la, &lo);
      // The point right below the satellite at the same distance along the track; the sensor
      // azimuth is the bearing towards it.
      SampleLatLon(o.platform, {ground.along_km, 0.0}, &nla, &nlo);
      const double theta = SampleScanAngle(o, sample);
      // On a curved earth the view zenith at the ground is the scan angle plus the angle between
      // pixel and nadir seen from the earth's centre. The absolute value drops the side of the
      // track, which the azimuth carries.
      const double zenith = std::fabs(theta + SampleCentralAngle(theta)) * r2d;
      // Azimuth towards the satellite: towards nadir (along the track right below it).
      double azimuth = std::fabs(ground.cross_km) > 1e-6 ? Bearing(la, lo, nla, nlo) * r2d : 0.0;
      const SampleSurface surface = SampleSurfaceAt(o, ground);
      g.lat[i] = static_cast<float>(la);
      g.lon[i] = static_cast<float>(lo);
      // Water lies flat at 1050 m. Elsewhere the texture moves the height between 800 and 1600 m,
      // well inside the valid range written with the field.
      g.height[i] = static_cast<int16_t>(
          surface == SampleSurface::kWater ? 1050 : std::lround(1200.0 + 400.0 * Texture(ground)));
      g.sensor_zenith[i] = Centi(zenith);
      g.sensor_azimuth[i] = Centi(azimuth);
      // Mid-morning (Terra) or early afternoon (Aqua) in winter: a low sun, lower to the north.
      const double sza = (aqua ? 55.0 : 52.0) + 0.04 * ground.along_km * (aqua ? -1.0 : 1.0) -
                         0.02 * ground.cross_km;
      g.solar_zenith[i] = Centi(sza);
      g.solar_azimuth[i] = Centi((aqua ? -160.0 : 150.0) + 0.01 * ground.cross_km);
      // SampleSlantKm is turned into metres and then into steps of 25 m: 705 km is stored as
      // 28200. Kept in metres, such a distance would not fit in 16 bits.
      g.range[i] = static_cast<uint16_t>(std::lround(SampleSlantKm(theta) * 1000.0 / 25.0));
      g.land_sea[i] = surface == SampleSurface::kWater ? 3 : 1;
      ++i;
    }
  }
  return g;
}

// Writes the geolocation fields; `full` adds every angle and mask (MOD03, and the 5 km set
// of the 1 km file), otherwise latitude and longitude only (the 500 m and 250 m files).
// `extra` sets attributes every field shares (the 5 km set's line and frame numbers).
bool WriteGeolocation(SwathFile* file, const GeoPlanes& g, const std::vector<std::string>& dims,
                      const std::vector<int>& sizes, bool full,
                      const std::function<bool(int32)>& extra) {
  // The inner lambda copies lo and hi because it outlives this call's parameters. It may refer to
  // extra, which lives in the caller until the fields are written.
  auto degrees = [&](float lo, float hi) {
    return [lo, hi, &extra](int32 id) {
      return SetText(id, "units", "degrees") && SetValues<float>(id, "valid_range", {lo, hi}) &&
             SetValue<float>(id, "_FillValue", -999.0f) && extra(id);
    };
  };
  // Limits are in stored units, so 18000 is 180 degrees, and the scale factor of 0.01 undoes
  // Centi.
  auto angle = [&](int16_t lo, int16_t hi) {
    return [lo, hi, &extra](int32 id) {
      return SetText(id, "units", "degrees") &&
             SetValues<int16_t>(id, "valid_range", {lo, hi}) &&
             SetValue<int16_t>(id, "_FillValue", -32767) &&
             SetValue<double>(id, "scale_factor", 0.01) && extra(id);
    };
  };
  // The true flag puts only the coordinates among the swath's geolocation fields. The angles,
  // range, height and masks below pass false and are listed as data fields.
  if (!file->Write<float>(true, "Latitude", dims, sizes, g.lat, degrees(-90.0f, 90.0f)) ||
      !file->Write<float>(true, "Longitude", dims, sizes, g.lon, degrees(-180.0f, 180.0f)))
    return false;
  if (!full) return true;
  // SolarZenith first after the coordinates: tools that address SDS by index find it third.
  return file->Write<int16_t>(false, "SolarZenith", dims, sizes, g.solar_zenith,
                              angle(0, 18000)) &&
         file->Write<int16_t>(false, "SolarAzimuth", dims, sizes, g.solar_azimuth,
                              angle(-18000, 18000)) &&
         file->Write<int16_t>(false, "SensorZenith", dims, sizes, g.sensor_zenith,
                              angle(0, 18000)) &&
         file->Write<int16_t>(false, "SensorAzimuth", dims, sizes, g.sensor_azimuth,
                              angle(-18000, 18000)) &&
         file->Write<uint16_t>(false, "Range", dims, sizes, g.range,
                               [&](int32 id) {
                                 // The factor of 25 undoes the division made in
                                 // ComputeGeolocation, so the valid range starts at 27000 x 25 m =
                                 // 675 km.
                                 return SetText(id, "units", "meters") &&
                                        SetValues<uint16_t>(id, "valid_range", {27000, 65535}) &&
                                        SetValue<uint16_t>(id, "_FillValue", 0) &&
                                        SetValue<double>(id, "scale_factor", 25.0) && extra(id);
                               }) &&
         file->Write<int16_t>(false, "Height", dims, sizes, g.height,
                              [&](int32 id) {
                                return SetText(id, "units", "meters") &&
                                       SetValues<int16_t>(id, "valid_range", {-400, 10000}) &&
                                       SetValue<int16_t>(id, "_FillValue", -32767) && extra(id);
                              }) &&
         file->Write<uint8_t>(false, "Land/SeaMask", dims, sizes, g.land_sea,
                              [&](int32 id) {
                                return SetText(id, "units", "none") &&
                                       SetValues<uint8_t>(id, "valid_range", {0, 7}) &&
                                       SetValue<uint8_t>(id, "_FillValue", 221) && extra(id);
                              }) &&
         file->Write<uint8_t>(false, "gflags", dims, sizes, g.gflags, [&](int32 id) {
           return SetText(id, "units", "none") && SetValue<uint8_t>(id, "_FillValue", 255) &&
                  extra(id);
         });
}

// Stands in when a file has no extra attributes. Each field's attribute function calls extra
// unconditionally, and calling an empty std::function would throw.
bool NoMore(int32) { return true; }

// The 1 km rows (scan, line in scan) and samples of a cut.
std::vector<std::pair<int, double>> KmRows(const SampleOptions& o) {
  // Gives 10 rows per scan in file order, so two scans make rows (0, 0) to (1, 9).
  // WriteGeolocation is told 10 x scans lines, which must agree with this.
  std::vector<std::pair<int, double>> rows;
  for (int scan = 0; scan < o.scans; ++scan)
    for (int l = 0; l < 10; ++l) rows.emplace_back(scan, l);
  return rows;
}

std::vector<double> KmColumns(const SampleOptions& o) {
  // Samples count from the start of the cut, not of the full scan; first_column is not added here.
  std::vector<double> c;
  for (int s = 0; s < o.columns; ++s) c.push_back(s);
  return c;
}

// ---- names, times, ECS facts ---------------------------------------------------------------

const char* Prefix(const SampleOptions& o) {
  return o.platform == modis::Platform::Aqua ? "MYD" : "MOD";
}

// Fixed production time, the day after the granule: YYYYDDDHHMMSS.
constexpr const char* kProduction = "2026351014523";

struct CivilDate {
  int year, month, day;
};

// Turns a day of the year, counted from 1, into month and day. Day 60 is 29 February in a leap
// year and 1 March otherwise.
CivilDate DateOf(int year, int day_of_year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int month = 0;
  // Takes off whole months until the rest fits. Day 350 of a common year loses 334 days for
  // January to November and leaves 16 December. The limit of 11 keeps the month index inside the
  // table.
  while (month < 11) {
    const int days = kDays[month] + (month == 1 && leap ? 1 : 0);
    if (day_of_year <= days) break;
    day_of_year -= days;
    ++month;
  }
  return {year, month + 1, day_of_year};
}

std::string DateText(const CivilDate& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// "HH:MM:SS.ffffff" of a number of seconds into the day.
std::string TimeText(double seconds) {
  // Rounding to whole microseconds before splitting lets a carry reach the larger fields:
  // 59.9999999 s becomes 00:01:00.000000 and not 60 seconds. Hours are not wrapped at 24.
  const long micro = std::lround(seconds * 1e6);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld.%06ld", micro / 3600000000L,
                micro / 60000000L % 60, micro / 1000000L % 60, micro % 1000000L);
  return buf;
}

// A negative resolution selects the geolocation product before kLayouts is indexed.
std::string LongName(const SampleOptions& o, int resolution) {
  const std::string platform = modis::PlatformName(o.platform);
  if (resolution < 0) return "MODIS/" + platform + " Geolocation Fields 5-Min L1A Swath 1km";
  return "MODIS/" + platform + " Calibrated Radiances 5-Min L1B Swath " +
         kLayouts[resolution].size_name;
}

// What the ECS blocks of one file say; resolution -1 for the geolocation file.
GranuleFacts FactsOf(const SampleOptions& o, int resolution, const std::string& file_name,
                     const GeoPlanes& km, const std::vector<std::string>& parameters) {
  // Expects km to be the full 1 km grid of this granule, with o.columns values per row and at
  // least one row; the bounds and corners below are read from it. All four files pass the same
  // grid and so report the same coverage.
  const SampleStart start = SampleStartOf(o.platform);
  const bool aqua = o.platform == modis::Platform::Aqua;
  GranuleFacts f;
  const std::string product = resolution < 0 ? "03" : kLayouts[resolution].product;
  f.short_name = std::string(Prefix(o)) + product;
  f.long_name = LongName(o, resolution);
  f.local_granule_id = file_name;
  f.platform = modis::PlatformName(o.platform);
  f.production = "2026-12-17T01:45:23.000Z";
  const CivilDate date = DateOf(start.year, start.day_of_year);
  const double begin = start.hour * 3600.0 + start.minute * 60.0;
  f.begin_date = f.end_date = DateText(date);
  f.begin_time = TimeText(begin);
  f.end_time = TimeText(begin + o.scans * kScanSeconds);
  f.day_night = "Day";
  f.orbit = aqua ? 124861 : 126437;
  f.equator_crossing_longitude = aqua ? 109.8 : 103.9;
  // Holds as long as the crossing, 560 s before the start for Aqua or 610 s after it for Terra,
  // falls on the same day.
  f.equator_crossing_date = f.begin_date;
  f.equator_crossing_time = TimeText(begin + (aqua ? -560.0 : 610.0));
  // Each bound starts at the opposite extreme, so the first pixel replaces it. These are plain
  // extremes of longitude, which describe a scene that does not cross the 180 degree meridian.
  f.north = -90.0;
  f.south = 90.0;
  f.east = -180.0;
  f.west = 180.0;
  for (size_t i = 0; i < km.lat.size(); ++i) {
    f.north = std::max(f.north, static_cast<double>(km.lat[i]));
    f.south = std::min(f.south, static_cast<double>(km.lat[i]));
    f.east = std::max(f.east, static_cast<double>(km.lon[i]));
    f.west = std::min(f.west, static_cast<double>(km.lon[i]));
  }
  // The corners of the swath, turned clockwise (negative shoelace area in lon/lat).
  const size_t cols = static_cast<size_t>(o.columns), last = km.lat.size() - cols;
  // Walks around the edge: first row left and right, then last row right and left. For 20 rows of
  // 50 columns these are 0, 49, 999 and 950. Going row by row instead would cross the outline and
  // spoil the area sign.
  const size_t corners[4] = {0, cols - 1, last + cols - 1, last};
  double area = 0.0;
  for (int i = 0; i < 4; ++i) {
    const size_t a = corners[i], b = corners[(i + 1) % 4];
    // Twice the signed area; only its sign is used. Positive means the corners run
    // counterclockwise with longitude to the right and latitude up.
    area += static_cast<double>(km.lon[a]) * km.lat[b] - static_cast<double>(km.lon[b]) * km.lat[a];
  }
  for (int i = 0; i < 4; ++i) {
    // A counterclockwise ring is read backwards, as corners 3, 2, 1, 0. The direction depends on
    // how the platform crosses the scene, so it is measured and not assumed.
    const size_t c = corners[area > 0.0 ? 3 - i : i];
    f.gring_latitude.push_back(std::round(km.lat[c] * 1e4) / 1e4);
    f.gring_longitude.push_back(std::round(km.lon[c] * 1e4) / 1e4);
  }
  f.parameters = parameters;
  // Input names use the archive form whatever o.archive_names says. Padding keeps the fields at
  // fixed widths: day 5 at 09:05 gives "005.0905" after the year.
  const std::string stamp = std::string(".A") + std::to_string(start.year) +
                            [&] {
                              char buf[16];
                              std::snprintf(buf, sizeof buf, "%03d.%02d%02d", start.day_of_year,
                                            start.hour, start.minute);
                              return std::string(buf);
                            }() +
                            ".061.";
  // The geolocation file names one input, this one; a Level-1B file also names the geolocation
  // file as its second.
  f.inputs.push_back(std::string(Prefix(o)) + "01" + stamp + kProduction + ".hdf");
  if (resolution >= 0) f.inputs.push_back(std::string(Prefix(o)) + "03" + stamp + kProduction + ".hdf");
  f.geolocation_product = resolution < 0;
  return f;
}

// ---- the files -----------------------------------------------------------------------------

bool WriteLevel1b(const SampleOptions& o, int resolution, const std::string& path,
                  const GeoPlanes& km, std::string* error) {
  const FileLayout& layout = kLayouts[resolution];
  // Two scans and 50 columns at factor 4 make 2 x 10 x 4 = 80 lines of 200 pixels.
  const int lines = 10 * o.scans * layout.factor;
  const int columns = o.columns * layout.factor;
  SwathFile file(path, kL1bSwath, error);
  if (!file.ok()) return file.Fail("cannot create the file");

  // Surfaces and texture are shared by all bands of the file.
  const size_t plane = static_cast<size_t>(lines) * columns;
  std::vector<SampleSurface> surfaces(plane);
  std::vector<float> texture(plane);
  for (int l = 0; l < lines; ++l) {
    for (int s = 0; s < columns; ++s) {
      const SampleGround g = PixelGround(o, layout.factor, l, s);
      surfaces[static_cast<size_t>(l) * columns + s] = SampleSurfaceAt(o, g);
      texture[static_cast<size_t>(l) * columns + s] = static_cast<float>(Texture(g));
    }
  }

  // One entry per band slot of the instrument, not just of this file; slots the file does not hold
  // stay at 0.
  std::vector<float> valid(modis::kBandSlotCount, 0.0f), saturated(modis::kBandSlotCount, 0.0f);
  std::vector<std::string> parameters;
  for (const modis::SdsLayout& sds : modis::kSdsLayouts) {
    if (sds.resolution != resolution) continue;
    ScienceSds science;
    science.name = sds.name;
    science.emissive = sds.emissive;
    science.slots.assign(sds.slots.begin(), sds.slots.end());
    const int nb = sds.slots.count;
    // Holds all planes of the SDS one after another; out below points at the plane of slot b.
    science.counts.resize(plane * nb);
    for (int b = 0; b < nb; ++b) {
      const int slot = sds.slots[b];
      const std::string label = modis::SlotLabel(slot);
      uint16_t* out = science.counts.data() + plane * b;
      size_t good = 0, coded = 0;
      for (int l = 0; l < lines; ++l) {
        for (int s = 0; s < columns; ++s) {
          const size_t i = static_cast<size_t>(l) * columns + s;
          const SampleSurface surface = surfaces[i];
          if (o.pattern == SamplePattern::kLandscape) {
            out[i] = LandscapeCount(o.platform, surface, texture[i], label);
          } else if (slot != 1 && surface == SampleSurface::kFill) {
            // Coded: band 2 (the line index) carries no fill, so coverage can be checked on it.
            out[i] = kFill;
          } else if (slot != 1 && surface == SampleSurface::kSaturated) {
            out[i] = kSaturatedCode;
          } else {
            out[i] = static_cast<uint16_t>(slot == 0 ? s : slot == 1 ? l : SampleBandCode(label));
          }
          // Fill counts towards neither figure. With 1000 pixels, 900 measured and 40 saturated,
          // the file states 90 and 4 percent, and the remaining 6 percent is fill.
          good += out[i] <= 32767;
          coded += out[i] == kSaturatedCode;
        }
      }
      valid[static_cast<size_t>(slot)] = static_cast<float>(100.0 * good / plane);
      saturated[static_cast<size_t>(slot)] = static_cast<float>(100.0 * coded / plane);
    }
    if (!WriteScience(&file, o, science, sds.band_dimension, layout, lines, columns, texture))
      return false;
    parameters.push_back(sds.name);
    if (std::string(sds.name) != "EV_1KM_RefSB") continue;
    // Band 26 again on its own, as the 1 km file carries it by day and night.
    ScienceSds band26;
    band26.name = "EV_Band26";
    band26.slots = {modis::SlotOfLabel("26")};
    // The position in the slot list is also the plane number, so index 14 would mean copying from
    // 14 x plane on. This relies on the layout table listing band 26 in EV_1KM_RefSB.
    const auto at = std::find(science.slots.begin(), science.slots.end(), band26.slots[0]);
    const size_t index = static_cast<size_t>(at - science.slots.begin());
    band26.counts.assign(science.counts.begin() + plane * index,
                         science.counts.begin() + plane * (index + 1));
    // The empty dimension name makes this SDS two-dimensional.
    if (!WriteScience(&file, o, band26, "", layout, lines, columns, texture)) return false;
    parameters.push_back(band26.name);
  }

  SwathStructure& st = file.structure();
  if (resolution == 0) {
    // The 1 km file's own geolocation: every fifth pixel, lines 2 and 7 and frames 2, 7, ...
    // of each scan, with HDF-EOS dimension maps to the 1 km grid.
    std::vector<std::pair<int, double>> rows;
    for (int scan = 0; scan < o.scans; ++scan) {
      rows.emplace_back(scan, 2.0);
      rows.emplace_back(scan, 7.0);
    }
    std::vector<double> cols;
    std::string frames;
    // Fifty columns give samples 2, 7, ... 47, ten in all. The second condition covers a cut of
    // only two columns, where sample 2 is already outside: one column is still made, so the fields
    // are never empty. Frame numbers count from 1, so sample 2 is listed as 3.
    for (int s = 2; s < o.columns || cols.empty(); s += 5) {
      cols.push_back(s);
      frames += (frames.empty() ? "" : ",") + std::to_string(s + 1);
    }
    // Computed at the chosen positions by the same function as the 1 km grid, so the values equal
    // those of the matching 1 km pixels.
    const GeoPlanes five = ComputeGeolocation(o, rows, cols);
    auto numbers = [&](int32 id) {
      return SetText(id, "line_numbers", "3,8") && SetText(id, "frame_numbers", frames);
    };
    if (!WriteGeolocation(&file, five, {"2*nscans", "1KM_geo_dim"},
                          {2 * o.scans, static_cast<int>(cols.size())}, true, numbers))
      return false;
    st.maps = {{"2*nscans", "10*nscans", 2, 5}, {"1KM_geo_dim", "Max_EV_frames", 2, 5}};
  } else {
    // The 500 m and 250 m files carry the 1 km coordinates, mapped onto their finer grid.
    if (!WriteGeolocation(&file, km, {"10*nscans", "Max_EV_frames"}, {10 * o.scans, o.columns},
                          false, NoMore))
      return false;
    // A 1 km line centre lies (f - 1) / 2 fine lines into its block: 0.5 at 500 m and 1.5 at 250
    // m. The map takes only whole offsets, 0 and 1, and the fractional offset attribute below
    // supplies the remaining 0.5. Samples start together on both grids, so the column offset is 0.
    const int f = layout.factor;
    st.maps = {{"10*nscans", layout.line_dim, f == 4 ? 1 : 0, f},
               {"Max_EV_frames", layout.column_dim, 0, f}};
  }

  const int32 sd = file.sd();
  // The attribute name joins this prefix, the dimension and the swath name, so it must use the
  // same dimension names as the fields and maps.
  const std::string frac = "HDFEOS_FractionalOffset_";
  const bool globals =
      SetValue<int32_t>(sd, "Number of Scans", o.scans) &&
      SetValue<int32_t>(sd, "Number of Day mode scans", o.scans) &&
      SetValue<int32_t>(sd, "Number of Night mode scans", 0) &&
      SetValue<int32_t>(sd, "Incomplete Scans", 0) &&
      SetValue<int32_t>(sd, "Max Earth View Frames", o.columns) &&
      SetValues(sd, "%Valid EV Observations", valid) &&
      SetValues(sd, "%Saturated EV Observations", saturated) &&
      SetValue<float>(sd, "Earth-Sun Distance", 0.98414f) &&
      SetValue<float>(sd, (frac + layout.line_dim + "_" + kL1bSwath).c_str(),
                      static_cast<float>(layout.line_offset)) &&
      SetValue<float>(sd, (frac + layout.column_dim + "_" + kL1bSwath).c_str(), 0.0f);
  if (!globals) return file.Fail("cannot write the global attributes");
  // Keeps the part after the last slash. Without a slash, npos + 1 wraps to 0 and the whole path
  // is used.
  return file.Finish(FactsOf(o, resolution, path.substr(path.find_last_of('/') + 1), km,
                             parameters));
}

bool WriteGeolocationFile(const SampleOptions& o, const std::string& path, const GeoPlanes& km,
                          std::string* error) {
  SwathFile file(path, kGeoSwath, error);
  if (!file.ok()) return file.Fail("cannot create the file");
  // The fields here lie on the 1 km grid itself, so no dimension maps are set. The dimension names
  // differ from those of the Level-1B files.
  if (!WriteGeolocation(&file, km, {"nscans*10", "mframes"}, {10 * o.scans, o.columns}, true,
                        NoMore))
    return false;
  const int32 sd = file.sd();
  const bool globals = SetValue<int32_t>(sd, "Number of Scans", o.scans) &&
                       SetValue<int32_t>(sd, "Max Earth Frames", o.columns) &&
                       SetValue<int32_t>(sd, "Max SD Frames", 50) &&
                       SetValue<int32_t>(sd, "Max SV Frames", 50) &&
                       SetValue<int32_t>(sd, "Incomplete Scans", 0) &&
                       SetValue<int32_t>(sd, "Missing Packets", 0) &&
                       SetValue<int32_t>(sd, "Packets with bad CRC", 0) &&
                       SetValue<int32_t>(sd, "Discarded Packets", 0);
  if (!globals) return file.Fail("cannot write the global attributes");
  return file.Finish(FactsOf(o, -1, path.substr(path.find_last_of('/') + 1), km,
                             {"Latitude", "Longitude"}));
}

}  // namespace

std::vector<std::string> SampleFileNames(const SampleOptions& o) {
  const SampleStart start = SampleStartOf(o.platform);
  char stamp[32];
  // The same start gives "MOD021KM.A2026005.1030.061." plus production time and extension with
  // archive names, or "A2026005_1030.MOD021KM.hdf" without, for a Terra granule on day 5 of 2026
  // at 10:30.
  std::snprintf(stamp, sizeof stamp, "A%04d%03d%c%02d%02d", start.year, start.day_of_year,
                o.archive_names ? '.' : '_', start.hour, start.minute);
  std::vector<std::string> names;
  // The order is relied on: WriteSampleGranule uses positions 0 to 2 as resolutions and position 3
  // for the geolocation file.
  for (const char* product : {"021KM", "02HKM", "02QKM", "03"}) {
    const std::string kind = std::string(Prefix(o)) + product;
    names.push_back(o.archive_names
                        ? kind + "." + stamp + ".061." + kProduction + ".hdf"
                        : std::string(stamp) + "." + kind + ".hdf");
  }
  return names;
}

// The table value before texture: kelvin for an emissive band, reflectance otherwise, and NaN for
// a surface without a row. Landscape pixels scatter around it, by 5 percent for most surfaces'
// reflectances and up to 30 percent in red vegetation.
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
  // Exceptions from allocation or the filesystem library become an error message, so a caller has
  // only the return value to check.
  try {
    // The cut may end exactly at the scan's edge: first column 1300 with 54 columns passes, with
    // 55 it does not. Two columns are the least that give the swath outline distinct left and
    // right corners.
    if (options.scans < 1 || options.scans > 203 || options.columns < 2 ||
        options.first_column < 0 || options.first_column + options.columns > 1354) {
      if (error) *error = "the sample must have 1 to 203 scans and a cut inside 1354 columns";
      return false;
    }
    std::error_code ec;
    // The error code form does not throw, and the code is not read: what counts is whether the
    // folder exists afterwards, whether it is new or old.
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder)) {
      if (error) *error = "cannot create folder " + folder;
      return false;
    }
    const std::vector<std::string> names = SampleFileNames(options);
    std::vector<std::string> files;
    for (const std::string& name : names) files.push_back(folder + "/" + name);
    // Computed once for all four files. The 1 km file uses it only for its bounds and outline,
    // while the others also store coordinates from it.
    const GeoPlanes km = ComputeGeolocation(options, KmRows(options), KmColumns(options));
    for (int r = 0; r < 3; ++r) {
      // The first failure ends the run. Files finished by then stay on disk, and *written is left
      // as it was, since it is set only after all four succeed.
      if (!WriteLevel1b(options, r, files[static_cast<size_t>(r)], km, error)) return false;
    }
    if (!WriteGeolocationFile(options, files[3], km, error)) return false;
    if (written) *written = files;
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace quel::sample
