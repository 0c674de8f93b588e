// What one layer holds on its way to the gridding: the values to resample, from the file's counts.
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

// The swath values of every layer, lines x columns each, one layer after the other. The
// nearest-neighbour kernel gives a cell its pixel's value unchanged, so for it every pixel holds
// the output's value already (a count, or Float32 with -phyc; fill 65535) and resampling is a
// copy; the other kernels blend float values, NaN for fill.
struct SwathLayers {
  int count = 0;
  size_t pixels = 0;
  bool output_form = false;
  ScratchBuffer<uint16_t> counts;  // output_form without -phyc
  ScratchBuffer<float> values;     // otherwise

  void Allocate(int layers, size_t pixels_per_layer, Kernel kernel, bool physical);
  bool holds_counts() const { return output_form && counts.size() > 0; }
  const uint16_t* Counts(int j) const { return counts.data() + static_cast<size_t>(j) * pixels; }
  const float* Values(int j) const { return values.data() + static_cast<size_t>(j) * pixels; }
};

// Counts of layer `j` into `layers` (allocated): NaN (or fill) for every count the layer's valid
// counts refuse (fill, outside the valid range, the codes above 32767), physical units with
// -phyc, reflectance corrected by the solar zenith with -szc (`cos_zenith` per swath pixel, 0 at
// night). With -ksat, `saturated` flags the pixels holding the saturated code (their value is
// fill too, so that no kernel blends them); otherwise it is left empty. Throws RunError for an
// emissive band of unknown wavelength.
void SwathValues(const Options& options, bool aqua, const LayerSource& layer,
                 const std::vector<uint16_t>& counts, const std::vector<double>& cos_zenith,
                 SwathLayers* layers, int j, std::vector<uint8_t>* saturated, WorkerPool& pool);

}  // namespace swath2grid
