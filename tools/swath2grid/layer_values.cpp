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

}  // namespace

// How one layer's counts become values.
struct LayerConversion::Rule {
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

namespace {

using LayerRule = LayerConversion::Rule;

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

// The pixels [first, first + window.pixels) of every layer into the interleaved `out`.
template <typename T, typename Convert>
void ConvertAll(const std::vector<LayerRule>& rules, const RawLayers& window, size_t first,
                const std::vector<double>& cos_zenith, T* out, Convert convert, WorkerPool& pool) {
  const size_t n = rules.size();
  pool.ParallelFor(window.pixels, [&](size_t b, size_t e) {
    for (size_t block = b; block < e; block += kBlockPixels) {
      const size_t end = std::min(e, block + kBlockPixels);
      for (size_t j = 0; j < n; ++j) {
        const uint16_t* counts = window.Layer(static_cast<int>(j)) - first;
        ConvertLayer(rules[j], counts, first + block, first + end, cos_zenith,
                     out + (first + block) * n + j, n, convert);
      }
    }
  });
}

}  // namespace

LayerConversion::LayerConversion(const Options& o, bool aqua,
                                 const std::vector<LayerSource>& sources, size_t pixels,
                                 SwathLayers* layers, std::vector<std::vector<uint8_t>>* saturated)
    : rules_(sources.size()),
      layers_(*layers),
      saturated_(*saturated),
      keep_saturated_(o.keep_saturated) {
  const quel::modis::Platform platform =
      aqua ? quel::modis::Platform::Aqua : quel::modis::Platform::Terra;
  const int n = static_cast<int>(sources.size());
  saturated->assign(n, std::vector<uint8_t>());
  for (int j = 0; j < n; ++j) {
    const LayerSource& layer = sources[j];
    const bool emissive_known =
        quel::modis::EmissiveWavelength(layer.band_number, platform) > 0.0;
    if (o.physical && !layer.reflective && !emissive_known)
      throw RunError("no central wavelength for emissive band " + layer.label);
    rules_[j].layer = &layer;
    rules_[j].physical = o.physical;
    rules_[j].correct = o.zenith_correction && layer.reflective;
    if (o.physical) rules_[j].table = PhysicalByCount(layer, platform);
    if (o.keep_saturated) (*saturated)[j].resize(pixels);
  }
  layers->count = n;
  layers->pixels = pixels;
  layers->output_form = o.kernel == Kernel::kNearest;
  const size_t values = static_cast<size_t>(n) * pixels;
  const bool counts = layers->output_form && !o.physical;
  layers->counts.Resize(counts ? values : 0);
  layers->values.Resize(counts ? 0 : values);
}

LayerConversion::~LayerConversion() = default;

void LayerConversion::Convert(const RawLayers& window, size_t first,
                              const std::vector<double>& cos_zenith, WorkerPool& pool) {
  if (keep_saturated_) {
    for (size_t j = 0; j < rules_.size(); ++j) {
      const uint16_t* counts = window.Layer(static_cast<int>(j));
      const ValidCounts& valid = rules_[j].layer->valid;
      uint8_t* flags = saturated_[j].data() + first;
      for (size_t i = 0; i < window.pixels; ++i)
        flags[i] = counts[i] == kSaturatedCount && !valid.Valid(counts[i]);
    }
  }
  if (layers_.holds_counts()) {
    ConvertAll(rules_, window, first, cos_zenith, layers_.counts.data(), OutputCount(), pool);
  } else if (layers_.output_form) {
    ConvertAll(rules_, window, first, cos_zenith, layers_.values.data(), OutputPhysical(), pool);
  } else {
    ConvertAll(rules_, window, first, cos_zenith, layers_.values.data(), KeepValue(), pool);
  }
}

}  // namespace swath2grid
