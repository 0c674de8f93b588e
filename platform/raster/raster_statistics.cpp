// Statistics over a band's valid cells, and a product's codes: its no-data value and the class
// codes (water, cloud) its cells may hold. The codes are kept as band metadata items
// ("CODE_<value>=<name>"), so statistics computed later (after a mask stamped codes into the
// cells, or on a reopened file) leave them out too.
#include <cpl_string.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/raster/raster_internal.h"

namespace quel::raster {
namespace {

constexpr char kCodePrefix[] = "CODE_";
// Codes are whole numbers written by the products; a float cell counts as a code when it is
// this close to one, as the condition indices recognise them.
constexpr double kCodeTolerance = 1e-6;

std::string CodeKey(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%.10g", kCodePrefix, value);
  return text;
}

// The no-data value and every value named by a CODE_ item of the band.
std::vector<double> ExcludedValues(GDALRasterBand* band) {
  std::vector<double> excluded;
  int has = 0;
  const double noData = band->GetNoDataValue(&has);
  if (has && !std::isnan(noData)) excluded.push_back(noData);
  char** items = band->GetMetadata();
  for (int i = 0; items && items[i]; ++i) {
    if (std::strncmp(items[i], kCodePrefix, sizeof kCodePrefix - 1) != 0) continue;
    char* end = nullptr;
    const double value = std::strtod(items[i] + sizeof kCodePrefix - 1, &end);
    if (end != items[i] + sizeof kCodePrefix - 1 && *end == '=') excluded.push_back(value);
  }
  return excluded;
}

// Leaves out NaN and the excluded values; most cells lie outside the span of the codes and are
// let through by one comparison.
class ValidCells {
 public:
  explicit ValidCells(std::vector<double> excluded) : excluded_(std::move(excluded)) {
    for (double e : excluded_) {
      lo_ = std::min(lo_, e - 2 * kCodeTolerance);
      hi_ = std::max(hi_, e + 2 * kCodeTolerance);
    }
  }

  bool Excluded(double v) const {
    if (std::isnan(v)) return true;
    if (v < lo_ || v > hi_) return false;
    for (double e : excluded_)
      if (std::fabs(v - e) < kCodeTolerance) return true;
    return false;
  }

  // Adds the valid cells of `values` in their order (the sums depend on it). Samples of any
  // type whose values a double holds exactly are taken as they are, without a converted copy.
  template <typename T>
  void Add(const T* values, size_t count, QVRSValidStatistics* s) const {
    double mn = s->valid ? s->minimum : std::numeric_limits<double>::infinity();
    double mx = s->valid ? s->maximum : -std::numeric_limits<double>::infinity();
    double sum = s->sum, sumSquares = s->sumSquares;
    int64_t valid = s->valid;
    for (size_t k = 0; k < count; ++k) {
      const double v = static_cast<double>(values[k]);
      if (Excluded(v)) continue;
      ++valid;
      mn = std::min(mn, v);
      mx = std::max(mx, v);
      sum += v;
      sumSquares += v * v;
    }
    s->cells += static_cast<int64_t>(count);
    s->valid = valid;
    if (valid) {
      s->minimum = mn;
      s->maximum = mx;
    }
    s->sum = sum;
    s->sumSquares = sumSquares;
  }

 private:
  std::vector<double> excluded_;
  double lo_ = std::numeric_limits<double>::infinity();
  double hi_ = -std::numeric_limits<double>::infinity();
};

template <typename T>
bool AddIfAligned(const ValidCells& cells, const void* typed, size_t count,
                  QVRSValidStatistics* s) {
  if (reinterpret_cast<uintptr_t>(typed) % alignof(T) != 0) return false;
  cells.Add(static_cast<const T*>(typed), count, s);
  return true;
}

// Adds `count` samples of `type` straight from the buffer: false for a type a double does not
// hold exactly or that is not a plain real number, or a buffer not aligned for its type; those
// are converted first.
bool AddSamples(const ValidCells& cells, GDALDataType type, const void* typed, size_t count,
                QVRSValidStatistics* s) {
  switch (type) {
    case GDT_Byte: return AddIfAligned<uint8_t>(cells, typed, count, s);
    case GDT_UInt16: return AddIfAligned<uint16_t>(cells, typed, count, s);
    case GDT_Int16: return AddIfAligned<int16_t>(cells, typed, count, s);
    case GDT_UInt32: return AddIfAligned<uint32_t>(cells, typed, count, s);
    case GDT_Int32: return AddIfAligned<int32_t>(cells, typed, count, s);
    case GDT_Float32: return AddIfAligned<float>(cells, typed, count, s);
    case GDT_Float64: return AddIfAligned<double>(cells, typed, count, s);
    default: return false;
  }
}

// The values a band's description excludes, as they read back from its CODE_ items.
std::vector<double> CodeValues(double noData, const QVRSCellCode* codes, int count) {
  std::vector<double> excluded;
  if (!std::isnan(noData)) excluded.push_back(noData);
  auto asStored = [](double value) {
    return std::strtod(CodeKey(value).c_str() + sizeof kCodePrefix - 1, nullptr);
  };
  excluded.push_back(asStored(noData));
  for (int k = 0; k < count; ++k) excluded.push_back(asStored(codes[k].value));
  return excluded;
}

void ClearStoredStatistics(GDALRasterBand* band) {
  for (const char* key : {"STATISTICS_MINIMUM", "STATISTICS_MAXIMUM", "STATISTICS_MEAN",
                          "STATISTICS_STDDEV", "STATISTICS_VALID_PERCENT"}) {
    band->SetMetadataItem(key, nullptr);
  }
}

// Min, max, mean and standard deviation of the valid cells, stored with the band. A band
// without a valid cell keeps no statistics (there is nothing to describe).
bool StoreStatistics(GDALRasterBand* band, const QVRSValidStatistics& s) {
  const double total = static_cast<double>(band->GetXSize()) * band->GetYSize();
  if (static_cast<double>(s.cells) != total) {
    SetLastError("statistics of " + std::to_string(s.cells) + " cells for a band of " +
                 CPLSPrintf("%.0f", total));
    return false;
  }
  ClearStoredStatistics(band);
  if (s.valid == 0) return true;
  const double mean = s.sum / static_cast<double>(s.valid);
  const double variance =
      std::max(0.0, s.sumSquares / static_cast<double>(s.valid) - mean * mean);
  if (band->SetStatistics(s.minimum, s.maximum, mean, std::sqrt(variance)) != CE_None) {
    SetLastError(std::string("cannot store the statistics: ") + CPLGetLastErrorMsg());
    return false;
  }
  band->SetMetadataItem("STATISTICS_VALID_PERCENT",
                        CPLSPrintf("%.6g", 100.0 * static_cast<double>(s.valid) / total));
  return true;
}

// Reads the band row by row, in order, several rows per read.
bool StoreValidStatistics(GDALRasterBand* band) {
  const ValidCells cells(ExcludedValues(band));
  const int width = band->GetXSize();
  const int height = band->GetYSize();
  const int rowsPerRead = std::max(1, std::min(height, (1 << 18) / std::max(width, 1)));
  std::vector<double> rows(static_cast<size_t>(width) * rowsPerRead);
  QVRSValidStatistics s{};
  for (int y = 0; y < height; y += rowsPerRead) {
    const int n = std::min(rowsPerRead, height - y);
    if (band->RasterIO(GF_Read, 0, y, width, n, rows.data(), width, n, GDT_Float64, 0, 0,
                       nullptr) != CE_None) {
      SetLastError("cannot read row " + std::to_string(y) + " for the statistics: " +
                   CPLGetLastErrorMsg());
      return false;
    }
    cells.Add(rows.data(), static_cast<size_t>(width) * n, &s);
  }
  return StoreStatistics(band, s);
}

bool IsWholeNumberType(GDALDataType type) {
  return GDALDataTypeIsInteger(type) && !GDALDataTypeIsComplex(type);
}

// Category names for the codes of a band of whole numbers: index = cell value.
void NameCategories(GDALRasterBand* band, double noData, const QVRSCellCode* codes, int count) {
  if (!IsWholeNumberType(band->GetRasterDataType())) return;
  int top = -1;
  auto fits = [](double v) { return v >= 0 && v <= 255 && v == std::floor(v); };
  if (fits(noData)) top = static_cast<int>(noData);
  for (int k = 0; k < count; ++k)
    if (fits(codes[k].value)) top = std::max(top, static_cast<int>(codes[k].value));
  if (top < 0) return;
  std::vector<std::string> names(static_cast<size_t>(top) + 1);
  if (fits(noData)) names[static_cast<size_t>(noData)] = "no data";
  for (int k = 0; k < count; ++k)
    if (fits(codes[k].value) && codes[k].name) names[static_cast<size_t>(codes[k].value)] = codes[k].name;
  CPLStringList list;
  for (const std::string& n : names) list.AddString(n.c_str());
  band->SetCategoryNames(list.List());
}

// The codes on every band, then the statistics: `given` (one per band) or computed from the cells.
long DescribeCodes(void* dataset, double noData, const QVRSCellCode* codes, int count,
                   const QVRSValidStatistics* given) {
  RasterDataset* ds = AsDataset(dataset);
  if (!ds) return 1;
  if (count < 0 || (count > 0 && !codes)) {
    SetLastError("a code list with a negative count, or none with a positive count");
    return 1;
  }
  for (size_t n = 0; n < ds->bands.size(); ++n) {
    GDALRasterBand* band = ds->bands[n]->gdal;
    if (!SetBandNoData(ds, band, noData)) return 1;
    band->SetMetadataItem(CodeKey(noData).c_str(), "no data");
    for (int k = 0; k < count; ++k) {
      band->SetMetadataItem(CodeKey(codes[k].value).c_str(), codes[k].name ? codes[k].name : "");
    }
    NameCategories(band, noData, codes, count);
    if (!(given ? StoreStatistics(band, given[n]) : StoreValidStatistics(band))) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quel::raster

using namespace quel::raster;

extern "C" {

QUEL_API int qvRSGetIsCalStatistics(void* band) {
  return Guarded<int>(0, [&]() -> int {
    RasterBand* b = AsBand(band);
    if (!b) return 0;
    double mn, mx, mean, sd;
    return b->gdal->GetStatistics(FALSE, FALSE, &mn, &mx, &mean, &sd) == CE_None ? 1 : 0;
  });
}

QUEL_API long qvRSCalRasterStatistics(void* band, int force) {
  return Guarded<long>(1, [&]() -> long {
    RasterBand* b = AsBand(band);
    if (!b) return 1;
    if (!force && qvRSGetIsCalStatistics(band)) return 0;
    return StoreValidStatistics(b->gdal) ? 0 : 1;
  });
}

QUEL_API long qvRSSetProductCodes(void* dataset, double noData, const QVRSCellCode* codes,
                                  int count) {
  return Guarded<long>(1, [&]() -> long { return DescribeCodes(dataset, noData, codes, count, nullptr); });
}

QUEL_API long qvRSSetProductCodesWithStatistics(void* dataset, double noData,
                                                const QVRSCellCode* codes, int count,
                                                const QVRSValidStatistics* statistics) {
  return Guarded<long>(1, [&]() -> long {
    if (!statistics) {
      SetLastError("no statistics");
      return 1;
    }
    return DescribeCodes(dataset, noData, codes, count, statistics);
  });
}

QUEL_API long qvRSAccumulateValidStatistics(QVRSValidStatistics* statistics, QVRSDataType type,
                                            const void* typed, int count, double noData,
                                            const QVRSCellCode* codes, int codeCount) {
  return Guarded<long>(1, [&]() -> long {
    const GDALDataType gdalType = ToGdalType(type);
    if (!statistics || !typed || count < 0 || gdalType == GDT_Unknown || codeCount < 0 ||
        (codeCount > 0 && !codes)) {
      SetLastError("no statistics or cells, a negative count or an unknown sample type");
      return 1;
    }
    const ValidCells cells(CodeValues(noData, codes, codeCount));
    if (AddSamples(cells, gdalType, typed, static_cast<size_t>(count), statistics)) return 0;
    constexpr int kChunk = 4096;
    double values[kChunk];
    const int bytes = TypeBytes(type);
    const auto* from = static_cast<const unsigned char*>(typed);
    for (int done = 0; done < count; done += kChunk) {
      const int n = std::min(kChunk, count - done);
      GDALCopyWords64(from + static_cast<size_t>(done) * bytes, gdalType, bytes, values,
                      GDT_Float64, sizeof(double), n);
      cells.Add(values, static_cast<size_t>(n), statistics);
    }
    return 0;
  });
}

}  // extern "C"
