// The values a product's cells hold that are no measurement: no data (an input held the fill
// value), water and cloud (classified by the cloud and water mask, or stamped by it into the
// other products). Every product writes the same three; the composites and the anomaly index
// write them scaled like their values. The raster layer describes them to GIS clients and
// leaves them out of the stored statistics.
#pragma once

#include "quelRasterData.h"

namespace quel {

struct ProductCodes {
  double noData;
  double water;
  double cloud;
};

inline constexpr ProductCodes kProductCodes{253.0, 254.0, 255.0};

constexpr ProductCodes ScaledCodes(const ProductCodes& codes, double scale, double offset) {
  return {scale * (codes.noData + offset), scale * (codes.water + offset),
          scale * (codes.cloud + offset)};
}

// No-data value, code names and valid-only statistics on every band; 0 or the raster layer's
// failure (its reason in qvRSGetLastErrorMsg).
// With `statistics` (one per band, gathered while writing with AccumulateValidStatistics) they are
// stored as given instead of read back from the cells.
inline long ApplyProductCodes(void* dataset, const ProductCodes& codes,
                              const QVRSValidStatistics* statistics = nullptr) {
  const QVRSCellCode classes[] = {{codes.water, "water"}, {codes.cloud, "cloud"}};
  return statistics ? qvRSSetProductCodesWithStatistics(dataset, codes.noData, classes, 2,
                                                        statistics)
                    : qvRSSetProductCodes(dataset, codes.noData, classes, 2);
}

// Adds `count` cells, in the output's sample type, to statistics that ApplyProductCodes stores.
inline long AccumulateValidStatistics(QVRSValidStatistics* statistics, QVRSDataType type,
                                      const void* typed, int count, const ProductCodes& codes) {
  const QVRSCellCode classes[] = {{codes.water, "water"}, {codes.cloud, "cloud"}};
  return qvRSAccumulateValidStatistics(statistics, type, typed, count, codes.noData, classes, 2);
}

}  // namespace quel
