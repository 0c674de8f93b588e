/*
 * Turns one filed raster into a picture and a text summary. MakeQuicklook picks the look by tag,
 * reads band 1 as doubles and closes the dataset, then CountCells separates the masking codes from
 * the valid cells. The counts become the summary, and the valid values set the legend range where
 * the look has no fixed one. CellColour then maps each cell with that same range, so the map and
 * the ramp bar agree. CodeOf decides what is a code for both the statistics and the colours.
 */
#include "tools/quelmodis/demo_quicklook.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quelRasterData.h"
#include "tools/quelmodis/demo_drawing.h"

namespace quel::cli {

namespace {

// How a product is drawn, by its filing tag.
struct ProductLook {
  const char* tag;
  const char* title;
  const char* units;
  Ramp ramp;
  double low, high;  // fixed legend range; low == high: from the data (2nd-98th percentile)
  bool classes;      // a class raster (the cloud and water mask): no ramp
};

// Tags are matched exactly. A row with equal low and high takes its range from the data, except
// for the class raster, which has no ramp and whose ramp entry is not used.
const ProductLook kLooks[] = {
    {"CLOUDWATER", "Cloud and water mask", "class", Ramp::kVegetation, 0, 0, true},
    {"NDVI", "NDVI", "NDVI x 100", Ramp::kVegetation, 0, 100, false},
    {"NDSI", "NDSI", "NDSI x 100", Ramp::kBlues, 0, 100, false},
    {"NDWI", "NDWI", "NDWI x 100", Ramp::kBlues, 0, 100, false},
    {"VSWI", "VSWI", "1e6 NDVI / K", Ramp::kViridis, 0, 0, false},
    {"EVI", "EVI", "EVI x 100", Ramp::kVegetation, 0, 100, false},
    {"LST1", "LST (split window)", "kelvin", Ramp::kInferno, 0, 0, false},
    {"LST2", "LST2 (physical)", "kelvin", Ramp::kInferno, 0, 0, false},
    {"LAI", "Leaf area index", "m\u00b2/m\u00b2", Ramp::kViridis, 0, 8, false},
    {"RVI", "RVI", "NIR / red", Ramp::kViridis, 0, 0, false},
};
// Keeps an unlisted tag drawable: it gets a plain title, no units and a range from the data.
const ProductLook kUnknownLook{"", "Product", "", Ramp::kViridis, 0, 0, false};

const ProductLook& LookOfTag(const std::string& tag) {
  for (const ProductLook& look : kLooks) {
    if (tag == look.tag) return look;
  }
  return kUnknownLook;
}

struct Counts {
  int64_t cells = 0, valid = 0, noData = 0, water = 0, cloud = 0, notFinite = 0;
  double min = 0.0, max = 0.0, mean = 0.0;
};

// The masking codes are exact integers; a computed float value almost never is.
int CodeOf(double v) {
  // This test comes first so that NaN and infinities never reach the sums or the percentile
  // selection, where a NaN would break the ordering.
  if (!std::isfinite(v)) return -1;
  if (v == 253.0 || v == 254.0 || v == 255.0) return static_cast<int>(v);
  return 0;
}

// The vector must arrive empty: its emptiness marks the first valid value, which seeds min and
// max, and its final size is the valid count. With no valid cell, min, max and mean stay 0.
Counts CountCells(const std::vector<double>& values, std::vector<double>* valid) {
  Counts s;
  s.cells = static_cast<int64_t>(values.size());
  double sum = 0.0;
  for (double v : values) {
    switch (CodeOf(v)) {
      case -1:
        ++s.notFinite;
        break;
      case 253:
        ++s.noData;
        break;
      case 254:
        ++s.water;
        break;
      case 255:
        ++s.cloud;
        break;
      default:
        if (valid->empty()) s.min = s.max = v;
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
        sum += v;
        valid->push_back(v);
    }
  }
  s.valid = static_cast<int64_t>(valid->size());
  s.mean = valid->empty() ? 0.0 : sum / static_cast<double>(valid->size());
  return s;
}

// Legend range from the data: the 2nd and 98th percentiles, widened so that the five ticks
// fall on round numbers (steps of 1, 2, 2.5 or 5 times a power of ten).
void DataRange(std::vector<double> sorted, double* low, double* high) {
  if (sorted.empty()) {
    *low = 0.0;
    *high = 1.0;
    return;
  }
  // Integer positions: 1000 values give 20 and 980, while 10 values give 0 and 9. The min keeps
  // the upper position inside the vector.
  const size_t lo = sorted.size() * 2 / 100;
  const size_t hi = std::min(sorted.size() - 1, sorted.size() * 98 / 100);
  std::nth_element(sorted.begin(), sorted.begin() + lo, sorted.end());
  // Copied out before the second nth_element, which may reorder the values again.
  const double a = sorted[lo];
  std::nth_element(sorted.begin(), sorted.begin() + hi, sorted.end());
  // The small minimum spread keeps the logarithm below finite when the data are constant, for
  // instance all 290.
  const double b = std::max(sorted[hi], a + 1e-6);
  // Starts at the power of ten at or below a quarter of the spread and tries growing steps until
  // four of them, counted from a rounded-down low, reach b. For 283 to 311 the quarter is 7 and
  // the power 1; step 5 gives 280 to 300, too short, so step 10 gives 280 to 320 with ticks every
  // 10.
  double power = std::pow(10.0, std::floor(std::log10((b - a) / 4.0)));
  for (;;) {
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
      const double step = m * power;
      *low = std::floor(a / step) * step;
      *high = *low + 4.0 * step;
      if (*high >= b) return;
    }
    power *= 10.0;
  }
}

// The order of the pushes is the order in which the fields are printed and tabulated. In a class
// raster the valid count stands for clear cells, since whatever is neither a code nor non-finite
// lands there.
std::vector<SummaryField> Summarise(const Counts& s, bool classes) {
  std::vector<SummaryField> f;
  if (classes) {
    // A class raster has no meaningful minimum or mean: what it says is how much of each class.
    f.push_back({"clear", CountAndShare(s.valid, s.cells)});
    f.push_back({"water", CountAndShare(s.water, s.cells)});
    f.push_back({"cloud", CountAndShare(s.cloud, s.cells)});
    f.push_back({"no data", CountAndShare(s.noData, s.cells)});
  } else {
    f.push_back({"valid", CountAndShare(s.valid, s.cells)});
    // A dash keeps the zeros left by an empty count from being read as measurements.
    f.push_back({"min", s.valid ? FormatFixed(s.min, 3) : "-"});
    f.push_back({"max", s.valid ? FormatFixed(s.max, 3) : "-"});
    f.push_back({"mean", s.valid ? FormatFixed(s.mean, 3) : "-"});
    f.push_back({"253 no data", CountAndShare(s.noData, s.cells)});
    f.push_back({"254 water", CountAndShare(s.water, s.cells)});
    f.push_back({"255 cloud", CountAndShare(s.cloud, s.cells)});
  }
  if (s.notFinite > 0) f.push_back({"not a number", CountAndShare(s.notFinite, s.cells)});
  return f;
}

Rgb CellColour(double v, const ProductLook& look, double low, double high) {
  switch (CodeOf(v)) {
    case -1:
      return kNotFiniteColour;
    case 253:
      return kNoDataColour;
    case 254:
      return kWaterColour;
    case 255:
      return kCloudColour;
    default:
      // Needs high above low, which the fixed ranges and DataRange both give. With a range of 280
      // to 320, a value of 300 lands at 0.5; values beyond the range give fractions below 0 or
      // above 1.
      return look.classes ? kClearColour : RampColour(look.ramp, (v - low) / (high - low));
  }
}

}  // namespace

// An empty raster reports a share of 0 instead of dividing by zero. For example, 50 of 200 cells
// gives "50 (25.0%)".
std::string CountAndShare(int64_t count, int64_t total) {
  const double share = total > 0 ? 100.0 * static_cast<double>(count) / total : 0.0;
  return std::to_string(count) + " (" + FormatFixed(share, 1) + "%)";
}

std::string SummaryLine(const Quicklook& look) {
  std::string line;
  for (const SummaryField& f : look.summary) {
    line += (line.empty() ? "" : "  ") + f.first + " " + f.second;
  }
  return line;
}

bool ReadRasterBand(void* dataset, int band, std::vector<double>* values) {
  const int columns = qvRSGetRasterXSize(dataset), rows = qvRSGetRasterYSize(dataset);
  // Checked before the allocation, so a refused raster leaves the caller's vector as it was.
  if (columns <= 0 || rows <= 0 || band > qvRSGetRasterCount(dataset)) return false;
  // The cast comes before the multiplication so that the cell count is computed in size_t and not
  // in int.
  values->assign(static_cast<size_t>(columns) * rows, 0.0);
  return qvRSRasterIO(qvRSGetRasterBand(dataset, band), QVRS_Read, 0, 0, columns, rows,
                      values->data(), columns, rows, QVRS_Float64, 0, 0) == 0;
}

double MetresPerCell(void* dataset) {
  double transform[6] = {};
  if (qvRSGetGeoTransform(dataset, transform) != 0) return 0.0;
  // The sign is dropped because the scale bar needs a length, not a direction.
  return std::fabs(transform[1]);
}

bool MakeQuicklook(const std::string& raster, const std::string& tag, const std::string& png,
                   Quicklook* result, std::string* error) {
  const ProductLook& look = LookOfTag(tag);
  *result = Quicklook();
  // These fields are filled before the file is opened, so a failed call still leaves the names and
  // title in the result.
  result->raster = raster;
  result->png = png;
  result->title = look.title;
  result->units = look.units;
  void* dataset = qvRSOpen(raster.c_str(), QVRS_ReadOnly, nullptr);
  if (dataset == nullptr) {
    *error = "cannot open " + raster;
    return false;
  }
  std::vector<double> values;
  const bool read = ReadRasterBand(dataset, 1, &values);
  result->columns = qvRSGetRasterXSize(dataset);
  result->rows = qvRSGetRasterYSize(dataset);
  const double metresPerCell = MetresPerCell(dataset);
  // Everything needed from the dataset has been taken by now, and closing before the read result
  // is tested lets one call serve both outcomes.
  qvRSClose(dataset);
  if (!read) {
    *error = "cannot read band 1 of " + raster;
    return false;
  }

  std::vector<double> valid;
  valid.reserve(values.size());
  const Counts counts = CountCells(values, &valid);
  result->summary = Summarise(counts, look.classes);
  double low = look.low, high = look.high;
  // The values can be moved away because the counts are already made and nothing below uses them.
  if (!look.classes && low == high) DataRange(std::move(valid), &low, &high);

  CellImage image{result->columns, result->rows, std::vector<uint32_t>(values.size())};
  for (size_t i = 0; i < values.size(); ++i) image.Set(i, CellColour(values[i], look, low, high));

  Page page(LayoutFor(result->columns, result->rows));
  // For a raster name without a slash, npos plus 1 wraps to 0 and the whole name is shown.
  page.Title(std::string(look.title) + "   " + raster.substr(raster.find_last_of('/') + 1));
  page.Map(image);
  // From here y runs down the legend column: each drawing call returns where the next one starts,
  // so the order of calls is the order on the page.
  double y = page.layout().mapY + 14;
  page.Text(page.layout().legendX, y, look.units, 14, true);
  y += 14;
  if (look.classes) {
    y = page.Swatch(y, kClearColour, "0 clear land");
  } else {
    y = page.RampBar(y, look.ramp, low, high);
  }
  for (const CodeColour& code : CodeColours()) {
    // The not-finite swatch appears only when such cells were counted; the other codes are listed
    // even if this raster has none.
    if (code.code == -1 && counts.notFinite == 0) continue;
    y = page.Swatch(y, code.colour, code.label);
  }
  page.ScaleBar(y + 10, metresPerCell);
  return page.WritePng(png, error);
}

}  // namespace quel::cli
