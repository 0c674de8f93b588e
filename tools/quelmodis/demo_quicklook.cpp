#include "tools/quelmodis/demo_quicklook.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "quelRasterData.h"
#include "tools/quelmodis/demo_png.h"

namespace quel::cli {

namespace {

constexpr Rgb kBackground{246, 246, 242};
constexpr Rgb kInk{20, 20, 20};
constexpr Rgb kNoDataColour{70, 70, 70};
constexpr Rgb kWaterColour{20, 50, 150};
constexpr Rgb kCloudColour{255, 255, 255};
constexpr Rgb kNotFiniteColour{200, 0, 200};
constexpr Rgb kClearColour{196, 170, 110};

// Colour ramps as stops over 0..1.
struct Stop {
  double at;
  Rgb colour;
};
const std::vector<std::vector<Stop>> kRamps = {
    // 0 vegetation: bare brown, yellow, green, dark green
    {{0.0, {150, 100, 50}}, {0.3, {230, 210, 110}}, {0.6, {100, 180, 60}}, {1.0, {0, 90, 30}}},
    // 1 temperature: blue, cyan, yellow, red
    {{0.0, {40, 40, 190}}, {0.35, {60, 200, 230}}, {0.65, {250, 220, 60}}, {1.0, {200, 20, 20}}},
    // 2 snow: dark grey-blue to ice white
    {{0.0, {60, 60, 80}}, {0.5, {120, 190, 230}}, {1.0, {250, 250, 255}}},
    // 3 water index: tan to cyan
    {{0.0, {190, 160, 110}}, {0.5, {120, 200, 190}}, {1.0, {0, 150, 230}}},
};

const ProductLook kLooks[] = {
    {"CLOUDWATER", "Cloud and water mask", "CLASS", 0, 0, 0, true},
    {"NDVI", "NDVI", "NDVI X 100", 0, 0, 100, false},
    {"NDSI", "NDSI", "NDSI X 100", 2, 0, 100, false},
    {"NDWI", "NDWI", "NDWI X 100", 3, 0, 100, false},
    {"VSWI", "VSWI", "1E6 NDVI/K", 0, 0, 0, false},
    {"EVI", "EVI", "EVI X 100", 0, 0, 100, false},
    {"LST1", "LST (split window)", "KELVIN", 1, 0, 0, false},
    {"LST2", "LST2 (physical)", "KELVIN", 1, 0, 0, false},
    {"LAI", "Leaf area index", "M2/M2", 0, 0, 8, false},
    {"RVI", "RVI", "NIR/RED", 0, 0, 0, false},
};
const ProductLook kUnknownLook{"", "Product", "", 0, 0, 0, false};

Rgb RampColour(int ramp, double t) {
  const std::vector<Stop>& stops = kRamps[static_cast<size_t>(ramp) % kRamps.size()];
  t = std::clamp(t, 0.0, 1.0);
  for (size_t i = 1; i < stops.size(); ++i) {
    if (t <= stops[i].at) {
      const double f = (t - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
      auto mix = [f](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(std::lround(a + (b - a) * f));
      };
      return {mix(stops[i - 1].colour.r, stops[i].colour.r),
              mix(stops[i - 1].colour.g, stops[i].colour.g),
              mix(stops[i - 1].colour.b, stops[i].colour.b)};
    }
  }
  return stops.back().colour;
}

// The masking codes are exact integers; a computed float value almost never is.
int SpecialOf(double v) {
  if (!std::isfinite(v)) return -1;
  if (v == 253.0) return 253;
  if (v == 254.0) return 254;
  if (v == 255.0) return 255;
  return 0;
}

// Legend range from the data: the 2nd and 98th percentiles, widened so that the five ticks
// fall on round numbers (steps of 1, 2, 2.5 or 5 times a power of ten).
void DataRange(const std::vector<double>& valid, double* low, double* high) {
  if (valid.empty()) {
    *low = 0.0;
    *high = 1.0;
    return;
  }
  std::vector<double> sorted = valid;
  const size_t lo = sorted.size() * 2 / 100;
  const size_t hi = std::min(sorted.size() - 1, sorted.size() * 98 / 100);
  std::nth_element(sorted.begin(), sorted.begin() + lo, sorted.end());
  const double a = sorted[lo];
  std::nth_element(sorted.begin(), sorted.begin() + hi, sorted.end());
  const double b = std::max(sorted[hi], a + 1e-6);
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

// Decimals that print every tick exactly.
int DecimalsFor(double low, double high) {
  const double step = (high - low) / 4.0;
  for (int d = 0; d < 4; ++d) {
    const double scaled = step * std::pow(10.0, d), lowScaled = low * std::pow(10.0, d);
    if (std::fabs(scaled - std::round(scaled)) < 1e-6 &&
        std::fabs(lowScaled - std::round(lowScaled)) < 1e-6) {
      return d;
    }
  }
  return 4;
}

void Swatch(Canvas* canvas, int x, int y, Rgb colour, const std::string& label) {
  canvas->FillRect(x, y, 14, 10, colour);
  canvas->FrameRect(x, y, 14, 10, kInk);
  canvas->DrawText(x + 20, y + 2, label, kInk);
}

}  // namespace

std::string FormatFixed(double v, int decimals) {
  char buffer[64];
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
  return std::string(buffer, r.ptr);
}

const ProductLook& LookOfTag(const std::string& tag) {
  for (const ProductLook& look : kLooks) {
    if (tag == look.tag) return look;
  }
  return kUnknownLook;
}

bool MakeQuicklook(const std::string& raster, const std::string& tag, const std::string& png,
                   Quicklook* result, std::string* error) {
  *result = Quicklook();
  result->raster = raster;
  result->png = png;
  void* dataset = qvRSOpen(raster.c_str(), QVRS_ReadOnly, nullptr);
  if (dataset == nullptr) {
    *error = "cannot open " + raster;
    return false;
  }
  const int columns = qvRSGetRasterXSize(dataset), rows = qvRSGetRasterYSize(dataset);
  std::vector<double> values(static_cast<size_t>(columns) * rows);
  const bool read = columns > 0 && rows > 0 &&
                    qvRSRasterIO(qvRSGetRasterBand(dataset, 1), QVRS_Read, 0, 0, columns, rows,
                                 values.data(), columns, rows, QVRS_Float64, 0, 0) == 0;
  qvRSClose(dataset);
  if (!read) {
    *error = "cannot read band 1 of " + raster;
    return false;
  }
  result->columns = columns;
  result->rows = rows;

  const ProductLook& look = LookOfTag(tag);
  ProductStatistics& s = result->stats;
  std::vector<double> valid;
  valid.reserve(values.size());
  double sum = 0.0;
  for (double v : values) {
    switch (SpecialOf(v)) {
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
        if (valid.empty()) s.min = s.max = v;
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
        sum += v;
        valid.push_back(v);
    }
  }
  s.cells = static_cast<int64_t>(values.size());
  s.valid = static_cast<int64_t>(valid.size());
  s.mean = valid.empty() ? 0.0 : sum / static_cast<double>(valid.size());

  double low = look.low, high = look.high;
  if (!look.classes && low == high) DataRange(valid, &low, &high);
  result->legendLow = low;
  result->legendHigh = high;

  // Fit the picture into about 900 x 700, enlarging small rasters by whole factors.
  const double fit = std::min(900.0 / columns, 700.0 / rows);
  const double zoom = fit >= 1.0 ? std::max(1.0, std::floor(fit)) : fit;
  const int w = std::max(1, static_cast<int>(columns * zoom));
  const int h = std::max(1, static_cast<int>(rows * zoom));
  const int margin = 10, titleHeight = 24, legendWidth = 190;
  Canvas canvas(margin + w + legendWidth, std::max(titleHeight + h + margin, 330), kBackground);
  const std::string name = raster.substr(raster.find_last_of('/') + 1);
  canvas.DrawText(margin, 8, std::string(look.title) + "  " + name, kInk);
  const int top = titleHeight;
  for (int y = 0; y < h; ++y) {
    const int r = std::min(rows - 1, static_cast<int>(y / zoom));
    for (int x = 0; x < w; ++x) {
      const int c = std::min(columns - 1, static_cast<int>(x / zoom));
      const double v = values[static_cast<size_t>(r) * columns + c];
      Rgb colour;
      switch (SpecialOf(v)) {
        case -1:
          colour = kNotFiniteColour;
          break;
        case 253:
          colour = kNoDataColour;
          break;
        case 254:
          colour = kWaterColour;
          break;
        case 255:
          colour = kCloudColour;
          break;
        default:
          colour = look.classes ? kClearColour : RampColour(look.ramp, (v - low) / (high - low));
      }
      canvas.Set(margin + x, top + y, colour);
    }
  }
  canvas.FrameRect(margin - 1, top - 1, w + 2, h + 2, kInk);

  // Legend: a vertical bar with five ticks, the units above it, the special values below.
  const int lx = margin + w + 20;
  int ly = top;
  canvas.DrawText(lx, ly, look.units, kInk, 2);
  ly += 24;
  if (!look.classes) {
    const int barHeight = 180;
    for (int i = 0; i < barHeight; ++i) {
      canvas.FillRect(lx, ly + i, 22, 1, RampColour(look.ramp, 1.0 - i / (barHeight - 1.0)));
    }
    canvas.FrameRect(lx, ly, 22, barHeight, kInk);
    const int decimals = DecimalsFor(low, high);
    for (int k = 0; k <= 4; ++k) {
      const int ty = ly + static_cast<int>(std::lround((barHeight - 1) * (1.0 - k / 4.0)));
      canvas.FillRect(lx + 22, ty, 5, 1, kInk);
      canvas.DrawText(lx + 31, ty - 3, FormatFixed(low + (high - low) * k / 4.0, decimals), kInk);
    }
    ly += barHeight + 16;
  } else {
    Swatch(&canvas, lx, ly, kClearColour, "0 CLEAR LAND");
    ly += 18;
  }
  Swatch(&canvas, lx, ly, kNoDataColour, "253 NO DATA");
  Swatch(&canvas, lx, ly + 18, kWaterColour, "254 WATER");
  Swatch(&canvas, lx, ly + 36, kCloudColour, "255 CLOUD");
  if (s.notFinite > 0) Swatch(&canvas, lx, ly + 54, kNotFiniteColour, "NOT A NUMBER");

  if (!canvas.WritePng(png)) {
    *error = "cannot write " + png;
    return false;
  }
  return true;
}

}  // namespace quel::cli
