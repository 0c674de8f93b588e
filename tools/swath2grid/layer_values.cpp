#include "tools/swath2grid/layer_values.h"

#include <algorithm>
#include <cmath>

#include "swath/modis_bands.h"
#include "tools/swath2grid/count_codes.h"
#include "tools/swath2grid/output_cells.h"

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

// The value of one pixel, NaN for fill.
struct PixelValue {
  const LayerSource& layer;
  const std::vector<double>& table;       // -phyc: by count
  const std::vector<double>& cos_zenith;  // -szc
  bool physical, correct;

  float operator()(uint16_t c, size_t i) const {
    if (!layer.valid.Valid(c)) return std::nanf("");
    double cz = 1.0;
    if (correct) {
      cz = cos_zenith[i];
      if (!(cz > 0.0)) return std::nanf("");  // night or unknown zenith
    }
    if (!physical) {
      return correct ? static_cast<float>(std::clamp(
                           layer.reflectance_offset + (c - layer.reflectance_offset) / cz, 0.0,
                           32767.0))
                     : static_cast<float>(c);
    }
    return static_cast<float>(correct ? table[c] / cz : table[c]);
  }
};

struct KeepValue {
  float operator()(float v) const { return v; }
};

template <typename T, typename Convert>
void ConvertPixels(const PixelValue& value, const uint16_t* counts, size_t n, T* out,
                   Convert convert, WorkerPool& pool) {
  pool.ParallelFor(n, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) out[i] = convert(value(counts[i], i));
  });
}

// Raw counts without correction, the common case: a count stays itself or becomes fill, in a
// loop free of branches.
template <typename T>
void PlainCounts(const ValidCounts& valid, const uint16_t* counts, size_t n, T* out, T fill,
                 WorkerPool& pool) {
  const int low = valid.low, high = std::min<int>(valid.high, kValidCounts - 1);
  const int refused = valid.has_fill ? valid.fill : -1;
  pool.ParallelFor(n, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const int c = counts[i];
      const bool ok = (c >= low) & (c <= high) & (c != refused);
      out[i] = ok ? static_cast<T>(c) : fill;
    }
  });
}

}  // namespace

void SwathLayers::Allocate(int layers, size_t pixels_per_layer, Kernel kernel, bool physical) {
  count = layers;
  pixels = pixels_per_layer;
  output_form = kernel == Kernel::kNearest;
  const size_t n = static_cast<size_t>(layers) * pixels_per_layer;
  counts.Resize(output_form && !physical ? n : 0);
  values.Resize(output_form && !physical ? 0 : n);
}

void SwathValues(const Options& o, bool aqua, const LayerSource& layer,
                 const std::vector<uint16_t>& counts, const std::vector<double>& cos_zenith,
                 SwathLayers* layers, int j, std::vector<uint8_t>* saturated, WorkerPool& pool) {
  const size_t n = counts.size();
  saturated->clear();
  if (o.keep_saturated) {
    saturated->resize(n);
    for (size_t i = 0; i < n; ++i)
      (*saturated)[i] = counts[i] == kSaturatedCount && !layer.valid.Valid(counts[i]);
  }
  const bool correct = o.zenith_correction && layer.reflective;
  const quel::modis::Platform platform =
      aqua ? quel::modis::Platform::Aqua : quel::modis::Platform::Terra;
  const bool emissive_known =
      quel::modis::EmissiveWavelength(layer.band_number, platform) > 0.0;
  if (o.physical && !layer.reflective && !emissive_known)
    throw RunError("no central wavelength for emissive band " + layer.label);
  const std::vector<double> table =
      o.physical ? PhysicalByCount(layer, platform) : std::vector<double>();
  const PixelValue value{layer, table, cos_zenith, o.physical, correct};
  const uint16_t* in = counts.data();
  if (layers->holds_counts()) {
    uint16_t* out = layers->counts.data() + static_cast<size_t>(j) * layers->pixels;
    if (correct) {
      ConvertPixels(value, in, n, out, OutputCount(), pool);
    } else {
      PlainCounts(layer.valid, in, n, out, static_cast<uint16_t>(kFillOut), pool);
    }
    return;
  }
  float* out = layers->values.data() + static_cast<size_t>(j) * layers->pixels;
  if (layers->output_form) {
    ConvertPixels(value, in, n, out, OutputPhysical(), pool);
  } else if (!o.physical && !correct) {
    PlainCounts(layer.valid, in, n, out, std::nanf(""), pool);
  } else {
    ConvertPixels(value, in, n, out, KeepValue(), pool);
  }
}

}  // namespace swath2grid
