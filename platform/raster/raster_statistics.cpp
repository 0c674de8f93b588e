// Statistics over a band's valid cells, and a product's codes: its no-data value and the class
// codes (water, cloud) its cells may hold. The codes are kept as band metadata items
// ("CODE_<value>=<name>"), so statistics computed later (after a mask stamped codes into the
// cells, or on a reopened file) leave them out too.
#include <cpl_string.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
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

bool IsExcluded(double v, const std::vector<double>& excluded) {
  if (std::isnan(v)) return true;
  for (double e : excluded)
    if (std::fabs(v - e) < kCodeTolerance) return true;
  return false;
}

void ClearStoredStatistics(GDALRasterBand* band) {
  for (const char* key : {"STATISTICS_MINIMUM", "STATISTICS_MAXIMUM", "STATISTICS_MEAN",
                          "STATISTICS_STDDEV", "STATISTICS_VALID_PERCENT"}) {
    band->SetMetadataItem(key, nullptr);
  }
}

// Min, max, mean and standard deviation of the valid cells, stored with the band. A band
// without a valid cell keeps no statistics (there is nothing to describe).
bool StoreValidStatistics(GDALRasterBand* band) {
  const std::vector<double> excluded = ExcludedValues(band);
  const int width = band->GetXSize();
  const int height = band->GetYSize();
  std::vector<double> row(static_cast<size_t>(width));
  double mn = std::numeric_limits<double>::infinity();
  double mx = -mn, sum = 0, sumSquares = 0;
  int64_t valid = 0;
  for (int y = 0; y < height; ++y) {
    if (band->RasterIO(GF_Read, 0, y, width, 1, row.data(), width, 1, GDT_Float64, 0, 0,
                       nullptr) != CE_None) {
      SetLastError("cannot read row " + std::to_string(y) + " for the statistics: " +
                   CPLGetLastErrorMsg());
      return false;
    }
    for (double v : row) {
      if (IsExcluded(v, excluded)) continue;
      ++valid;
      mn = std::min(mn, v);
      mx = std::max(mx, v);
      sum += v;
      sumSquares += v * v;
    }
  }
  ClearStoredStatistics(band);
  if (valid == 0) return true;
  const double mean = sum / static_cast<double>(valid);
  const double variance = std::max(0.0, sumSquares / static_cast<double>(valid) - mean * mean);
  if (band->SetStatistics(mn, mx, mean, std::sqrt(variance)) != CE_None) {
    SetLastError(std::string("cannot store the statistics: ") + CPLGetLastErrorMsg());
    return false;
  }
  const double total = static_cast<double>(width) * height;
  band->SetMetadataItem("STATISTICS_VALID_PERCENT",
                        CPLSPrintf("%.6g", 100.0 * static_cast<double>(valid) / total));
  return true;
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
  return Guarded<long>(1, [&]() -> long {
    RasterDataset* ds = AsDataset(dataset);
    if (!ds) return 1;
    if (count < 0 || (count > 0 && !codes)) {
      SetLastError("a code list with a negative count, or none with a positive count");
      return 1;
    }
    for (auto& b : ds->bands) {
      GDALRasterBand* band = b->gdal;
      if (band->SetNoDataValue(noData) != CE_None) {
        SetLastError(std::string("cannot set the no-data value: ") + CPLGetLastErrorMsg());
        return 1;
      }
      band->SetMetadataItem(CodeKey(noData).c_str(), "no data");
      for (int k = 0; k < count; ++k) {
        band->SetMetadataItem(CodeKey(codes[k].value).c_str(), codes[k].name ? codes[k].name : "");
      }
      NameCategories(band, noData, codes, count);
      if (!StoreValidStatistics(band)) return 1;
    }
    return 0;
  });
}

}  // extern "C"
