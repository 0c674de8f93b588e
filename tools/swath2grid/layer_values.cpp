#include "tools/swath2grid/layer_values.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "swath/modis_bands.h"
#include "tools/swath2grid/count_codes.h"
#include "tools/swath2grid/output_cells.h"

namespace swath2grid {

namespace {

// Pixels converted at a time: the block's interleaved values stay in cache while every layer
// writes its share of them.
constexpr size_t kBlockPixels = 1024;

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

// How one layer's counts become values.
struct LayerRule {
  const LayerSource* layer = nullptr;
  std::vector<double> table;  // -phyc: by count
  bool physical = false, correct = false;

  // The value of one pixel, NaN for fill.
  float Value(uint16_t c, size_t i, const std::vector<double>& cos_zenith) const {
    if (!layer->valid.Valid(c)) return std::nanf("");
    double cz = 1.0;
    if (correct) {
      cz = cos_zenith[i];
      if (!(cz > 0.0)) return std::nanf("");  // night or unknown zenith
    }
    if (!physical) {
      return correct ? static_cast<float>(std::clamp(
                           layer->reflectance_offset + (c - layer->reflectance_offset) / cz, 0.0,
                           32767.0))
                     : static_cast<float>(c);
    }
    return static_cast<float>(correct ? table[c] / cz : table[c]);
  }
};

struct KeepValue {
  float operator()(float v) const { return v; }
};

// Pixels [b, e) of one layer into every `stride`th element of `out` from its pixel b, through
// `convert`.
template <typename T, typename Convert>
void ConvertLayer(const LayerRule& rule, const uint16_t* counts, size_t b, size_t e,
                  const std::vector<double>& cos_zenith, T* out, size_t stride, Convert convert) {
  if (rule.physical || rule.correct) {
    for (size_t i = b; i < e; ++i, out += stride)
      *out = convert(rule.Value(counts[i], i, cos_zenith));
    return;
  }
  // Raw counts without correction, the common case: a count stays itself or becomes fill, free
  // of branches.
  const ValidCounts& valid = rule.layer->valid;
  const int low = valid.low, high = std::min<int>(valid.high, kValidCounts - 1);
  const int refused = valid.has_fill ? valid.fill : -1;
  const T fill = convert(std::numeric_limits<float>::quiet_NaN());
  for (size_t i = b; i < e; ++i, out += stride) {
    const int c = counts[i];
    const bool ok = (c >= low) & (c <= high) & (c != refused);
    *out = ok ? static_cast<T>(c) : fill;
  }
}

template <typename T, typename Convert>
void ConvertAll(const std::vector<LayerRule>& rules, const RawLayers& raw,
                const std::vector<double>& cos_zenith, T* out, Convert convert, WorkerPool& pool) {
  const size_t n = rules.size();
  pool.ParallelFor(raw.pixels, [&](size_t b, size_t e) {
    for (size_t block = b; block < e; block += kBlockPixels) {
      const size_t end = std::min(e, block + kBlockPixels);
      for (size_t j = 0; j < n; ++j) {
        ConvertLayer(rules[j], raw.Layer(static_cast<int>(j)), block, end, cos_zenith,
                     out + block * n + j, n, convert);
      }
    }
  });
}

}  // namespace

void SwathValues(const Options& o, bool aqua, const std::vector<LayerSource>& sources,
                 const RawLayers& raw, const std::vector<double>& cos_zenith, SwathLayers* layers,
                 std::vector<std::vector<uint8_t>>* saturated, WorkerPool& pool) {
  const quel::modis::Platform platform =
      aqua ? quel::modis::Platform::Aqua : quel::modis::Platform::Terra;
  const int n = raw.count;
  std::vector<LayerRule> rules(n);
  saturated->assign(n, std::vector<uint8_t>());
  for (int j = 0; j < n; ++j) {
    const LayerSource& layer = sources[j];
    const bool emissive_known = quel::modis::EmissiveWavelength(layer.band_number, platform) > 0.0;
    if (o.physical && !layer.reflective && !emissive_known)
      throw RunError("no central wavelength for emissive band " + layer.label);
    rules[j].layer = &layer;
    rules[j].physical = o.physical;
    rules[j].correct = o.zenith_correction && layer.reflective;
    if (o.physical) rules[j].table = PhysicalByCount(layer, platform);
    if (o.keep_saturated) {
      std::vector<uint8_t>& flags = (*saturated)[j];
      const uint16_t* counts = raw.Layer(j);
      flags.resize(raw.pixels);
      for (size_t i = 0; i < raw.pixels; ++i)
        flags[i] = counts[i] == kSaturatedCount && !layer.valid.Valid(counts[i]);
    }
  }
  layers->count = n;
  layers->pixels = raw.pixels;
  layers->output_form = o.kernel == Kernel::kNearest;
  const size_t values = static_cast<size_t>(n) * raw.pixels;
  if (layers->output_form && !o.physical) {
    layers->values.Resize(0);
    layers->counts.Resize(values);
    ConvertAll(rules, raw, cos_zenith, layers->counts.data(), OutputCount(), pool);
    return;
  }
  layers->counts.Resize(0);
  layers->values.Resize(values);
  if (layers->output_form) {
    ConvertAll(rules, raw, cos_zenith, layers->values.data(), OutputPhysical(), pool);
  } else {
    ConvertAll(rules, raw, cos_zenith, layers->values.data(), KeepValue(), pool);
  }
}

}  // namespace swath2grid
