// What the layers hold on their way to the gridding: the values to resample, from the file's
// counts.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/swath2grid/options.h"
#include "tools/swath2grid/scratch_buffer.h"
#include "tools/swath2grid/swath_input.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

// Counts 0..32767 may be values; those above are the file's fill and saturation codes.
constexpr int kValidCounts = 32768;

// The swath values of every layer, pixel after pixel, each pixel's layers side by side (a cell
// takes all of them from the same few pixels): layer j of pixel i at [i * count + j]. The
// nearest-neighbour kernel gives a cell its pixel's value unchanged, so for it every pixel holds
// the output's value already (a count, or Float32 with -phyc; fill 65535) and resampling is a
// copy; the other kernels blend float values, NaN for fill.
struct SwathLayers {
  int count = 0;
  size_t pixels = 0;
  bool output_form = false;
  ScratchBuffer<uint16_t> counts;  // output_form without -phyc
  ScratchBuffer<float> values;     // otherwise

  bool holds_counts() const { return output_form && counts.size() > 0; }
};

// Raw counts of every layer over a window of the swath's pixels, layer after layer: what the
// file holds, read before any conversion so that the conversion can interleave the layers pixel
// by pixel.
struct RawLayers {
  int count = 0;
  size_t pixels = 0;  // of the window
  ScratchBuffer<uint16_t> counts;  // layer j from j * pixels
  uint16_t* Layer(int j) { return counts.data() + static_cast<size_t>(j) * pixels; }
  const uint16_t* Layer(int j) const { return counts.data() + static_cast<size_t>(j) * pixels; }
};

// Counts as values: fill (NaN for blended values) for every count a layer's valid counts refuse
// (fill, outside the valid range, the codes above 32767), physical units with -phyc,
// reflectance corrected by the solar zenith with -szc (`cos_zenith` per swath pixel, 0 at
// night). With -ksat, saturated[j] flags the pixels of layer j holding the saturated code (their
// value is fill too, so that no kernel blends them); otherwise each is left empty.
class LayerConversion {
 public:
  // Sizes `layers` and `saturated` for `pixels` pixels of every layer of `sources`. Throws
  // RunError for an emissive band of unknown wavelength.
  LayerConversion(const Options& options, bool aqua, const std::vector<LayerSource>& sources,
                  size_t pixels, SwathLayers* layers,
                  std::vector<std::vector<uint8_t>>* saturated);
  ~LayerConversion();
  LayerConversion(const LayerConversion&) = delete;
  LayerConversion& operator=(const LayerConversion&) = delete;

  // Converts the swath's pixels [first, first + window.pixels) from `window`.
  void Convert(const RawLayers& window, size_t first, const std::vector<double>& cos_zenith,
               WorkerPool& pool);

  struct Rule;  // how one layer's counts become values

 private:
  std::vector<Rule> rules_;
  SwathLayers& layers_;
  std::vector<std::vector<uint8_t>>& saturated_;
  bool keep_saturated_;
};

}  // namespace swath2grid
