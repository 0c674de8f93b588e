// What one layer holds on its way to the gridding: the values to resample, from the file's counts.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/swath2grid/options.h"
#include "tools/swath2grid/swath_input.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

// Counts 0..32767 may be values; those above are the file's fill and saturation codes.
constexpr int kValidCounts = 32768;

// Counts of one layer as the values to resample: NaN for every count the layer's valid counts
// refuse (fill, outside the valid range, the codes above 32767), physical units with -phyc,
// reflectance corrected by the solar zenith with -szc (`cos_zenith` per swath pixel, 0 at
// night). With -ksat, `saturated` flags the pixels holding the saturated code (their value is
// NaN too, so that no kernel blends them); otherwise it is left empty. Throws RunError for an
// emissive band of unknown wavelength.
void SwathValues(const Options& options, bool aqua, const LayerSource& layer,
                 const std::vector<uint16_t>& counts, const std::vector<double>& cos_zenith,
                 std::vector<float>* values, std::vector<uint8_t>* saturated, WorkerPool& pool);

}  // namespace swath2grid
