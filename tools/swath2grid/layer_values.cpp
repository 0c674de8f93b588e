#include "tools/swath2grid/layer_values.h"

#include <algorithm>
#include <cmath>

#include "swath/modis_bands.h"
#include "tools/swath2grid/count_codes.h"
#include "tools/swath2grid/output_raster.h"

namespace swath2grid {

namespace {

// The physical value of every valid count before any zenith correction, in the form the
// per-pixel formula takes it: one evaluation per count instead of one per pixel (the brightness
// temperature's logarithm is the costly part).
std::vector<double> PhysicalByCount(const LayerSource& layer, quel::modis::Platform platform) {
  std::vector<double> table(kValidCounts);
  for (int c = 0; c < kValidCounts; ++c) {
    if (layer.reflective) {
      table[c] = 1000.0 * layer.reflectance_scale * (c - layer.reflectance_offset);
    } else {
      const double radiance = layer.radiance_scale * (c - layer.radiance_offset);
      table[c] =
          1000.0 * quel::modis::BandBrightnessTemperature(layer.band_number, platform, radiance);
    }
  }
  return table;
}

}  // namespace

void SwathValues(const Options& o, bool aqua, const LayerSource& layer,
                 const std::vector<uint16_t>& counts, const std::vector<double>& cos_zenith,
                 std::vector<float>* values, std::vector<uint8_t>* saturated, WorkerPool& pool) {
  values->resize(counts.size());
  saturated->clear();
  if (o.keep_saturated) saturated->assign(counts.size(), 0);
  const bool correct = o.zenith_correction && layer.reflective;
  const quel::modis::Platform platform =
      aqua ? quel::modis::Platform::Aqua : quel::modis::Platform::Terra;
  const bool emissive_known =
      quel::modis::EmissiveWavelength(layer.band_number, platform) > 0.0;
  if (o.physical && !layer.reflective && !emissive_known)
    throw RunError("no central wavelength for emissive band " + layer.label);
  const std::vector<double> table =
      o.physical ? PhysicalByCount(layer, platform) : std::vector<double>();
  pool.ParallelFor(counts.size(), [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const uint16_t c = counts[i];
      float& v = (*values)[i];
      if (!layer.valid.Valid(c)) {
        v = std::nanf("");
        if (c == kSaturatedCount && o.keep_saturated) (*saturated)[i] = 1;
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
      } else {
        v = static_cast<float>(correct ? table[c] / cz : table[c]);
      }
    }
  });
}

}  // namespace swath2grid
