#include "tools/swath2grid/layer_values.h"

#include <algorithm>
#include <cmath>

#include "swath/modis_bands.h"
#include "tools/swath2grid/count_codes.h"
#include "tools/swath2grid/output_raster.h"

namespace swath2grid {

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
      } else if (layer.reflective) {
        v = static_cast<float>(1000.0 * layer.reflectance_scale * (c - layer.reflectance_offset) /
                               cz);
      } else {
        const double radiance = layer.radiance_scale * (c - layer.radiance_offset);
        v = static_cast<float>(
            1000.0 * quel::modis::BandBrightnessTemperature(layer.band_number, platform, radiance));
      }
    }
  });
}

void OutputValues(const Options& o, std::vector<float>* values, std::vector<uint16_t>* counts,
                  WorkerPool& pool) {
  std::vector<float>& v = *values;
  if (!o.physical) counts->resize(v.size());
  pool.ParallelFor(v.size(), [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      if (o.physical) {
        if (std::isnan(v[i])) v[i] = static_cast<float>(kFillOut);
      } else {
        (*counts)[i] = std::isnan(v[i])
                           ? 65535
                           : static_cast<uint16_t>(std::lround(std::clamp(v[i], 0.0f, 32767.0f)));
      }
    }
  });
}

}  // namespace swath2grid
