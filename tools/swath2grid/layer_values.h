// What one layer holds on its way to the output: the values to resample from the file's counts,
// and the output's representation of the resampled values.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/swath2grid/options.h"
#include "tools/swath2grid/swath_input.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

// Counts of one layer as the values to resample: NaN for every count the layer's valid counts
// refuse (fill, outside the valid range, the codes above 32767), physical units with -phyc,
// reflectance corrected by the solar zenith with -szc (`cos_zenith` per swath pixel, 0 at
// night). With -ksat, `saturated` flags the pixels holding the saturated code (their value is
// NaN too, so that no kernel blends them); otherwise it is left empty. Throws RunError for an
// emissive band of unknown wavelength.
void SwathValues(const Options& options, bool aqua, const LayerSource& layer,
                 const std::vector<uint16_t>& counts, const std::vector<double>& cos_zenith,
                 std::vector<float>* values, std::vector<uint8_t>* saturated, WorkerPool& pool);

// Resampled values as the output stores them. With -phyc: `values` keeps them, NaN becoming
// the fill. Without: `counts` gets them rounded into 0..32767, NaN becoming 65535.
void OutputValues(const Options& options, std::vector<float>* values,
                  std::vector<uint16_t>* counts, WorkerPool& pool);

}  // namespace swath2grid
