/*
 * Turns three bands of a gridded raster into a PNG with the data area outlined and a legend beside
 * it. The bands are read into memory and the dataset is closed before drawing starts. One mask,
 * true where all three bands hold data, then decides which cells set the contrast stretch, which
 * are coloured or shown as fill, and where the outline runs. The caller's result is filled along
 * the way, so a failure can leave it partly set.
 */
#include "tools/quelmodis/demo_truecolour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "quelRasterData.h"
#include "tools/quelmodis/demo_drawing.h"

namespace quel::cli {

namespace {

constexpr double kFill = 65535.0;
constexpr Rgb kOutlineColour{255, 40, 40};
const char* const kBandNames[] = {"", "red", "near infrared", "blue", "green"};

struct Stretch {
  double low = 0.0, high = 1.0;
};

Stretch PercentileStretch(const std::vector<double>& band, const std::vector<bool>& data) {
  std::vector<double> v;
  for (size_t i = 0; i < band.size(); ++i) {
    if (data[i]) v.push_back(band[i]);
  }
  Stretch s;
  // Without data cells the default 0..1 range is returned; the index arithmetic below needs at
  // least one value, as size() - 1 would wrap round.
  if (v.empty()) return s;
  // With 200 data cells these are positions 4 and 196 of the sorted order, reached without a full
  // sort.
  const size_t lo = v.size() * 2 / 100, hi = std::min(v.size() - 1, v.size() * 98 / 100);
  std::nth_element(v.begin(), v.begin() + lo, v.end());
  s.low = v[lo];
  std::nth_element(v.begin(), v.begin() + hi, v.end());
  // A band with one value throughout would give a range of zero width, and Stretched would divide
  // by zero; the small addition keeps it open.
  s.high = std::max(v[hi], s.low + 1e-9);
  return s;
}

uint8_t Stretched(double v, const Stretch& s) {
  // For a range of 100..300 a value of 150 gives t = 0.25 and the byte 64; values beyond either
  // end become 0 or 255.
  const double t = std::clamp((v - s.low) / (s.high - s.low), 0.0, 1.0);
  return static_cast<uint8_t>(std::lround(255.0 * t));
}

// The cell edges between data and fill, as lines on the map (in cell units).
void TraceOutline(cairo_t* cr, const std::vector<bool>& data, int columns, int rows) {
  auto at = [&](int c, int r) {
    return c >= 0 && r >= 0 && c < columns && r < rows &&
           data[static_cast<size_t>(r) * columns + c];
  };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (!at(c, r)) continue;
      // An edge is drawn from its data side only, so it enters the path once. The range test
      // leaves the raster's own border undrawn. Data cell (3, 2) with fill on its left gives a
      // line from (3, 2) to (3, 3).
      if (c > 0 && !at(c - 1, r)) {
        cairo_move_to(cr, c, r);
        cairo_line_to(cr, c, r + 1);
      }
      if (c + 1 < columns && !at(c + 1, r)) {
        cairo_move_to(cr, c + 1, r);
        cairo_line_to(cr, c + 1, r + 1);
      }
      if (r > 0 && !at(c, r - 1)) {
        cairo_move_to(cr, c, r);
        cairo_line_to(cr, c + 1, r);
      }
      if (r + 1 < rows && !at(c, r + 1)) {
        cairo_move_to(cr, c, r + 1);
        cairo_line_to(cr, c + 1, r + 1);
      }
    }
  }
}

}  // namespace

bool MakeTrueColourQuicklook(const std::string& raster, const std::string& png, Quicklook* result,
                             std::string* error) {
  *result = Quicklook();
  result->raster = raster;
  result->png = png;
  void* dataset = qvRSOpen(raster.c_str(), QVRS_ReadOnly, nullptr);
  if (dataset == nullptr) {
    *error = "cannot open " + raster;
    return false;
  }
  const bool trueColour = qvRSGetRasterCount(dataset) >= 4;
  const std::array<int, 3> bands =
      trueColour ? std::array<int, 3>{1, 4, 3} : std::array<int, 3>{2, 1, 1};
  std::array<std::vector<double>, 3> planes;
  bool read = true;
  for (int k = 0; k < 3 && read; ++k) read = ReadRasterBand(dataset, bands[k], &planes[k]);
  result->columns = qvRSGetRasterXSize(dataset);
  result->rows = qvRSGetRasterYSize(dataset);
  const double metresPerCell = MetresPerCell(dataset);
  // Closed before the read result is tested, so both ways out release the dataset; size and cell
  // scale are taken first.
  qvRSClose(dataset);
  if (!read) {
    *error = "cannot read bands " + std::to_string(bands[0]) + "," + std::to_string(bands[1]) +
             "," + std::to_string(bands[2]) + " of " + raster;
    return false;
  }
  result->title = trueColour ? "True colour" : "False colour";
  result->units =
      trueColour ? "bands 1, 4, 3 as red, green, blue" : "bands 2, 1, 1 as red, green, blue";

  const size_t cells = planes[0].size();
  std::vector<bool> data(cells);
  int64_t dataCells = 0;
  for (size_t i = 0; i < cells; ++i) {
    bool ok = true;
    // One fill or non-finite value in any band drops the cell from all three, so the channels are
    // stretched over the same cells.
    for (const std::vector<double>& p : planes) ok = ok && std::isfinite(p[i]) && p[i] != kFill;
    data[i] = ok;
    dataCells += ok;
  }
  std::array<Stretch, 3> stretch;
  for (int k = 0; k < 3; ++k) stretch[k] = PercentileStretch(planes[k], data);

  const int64_t total = static_cast<int64_t>(cells);
  result->summary.push_back({"data", CountAndShare(dataCells, total)});
  result->summary.push_back({"65535 fill", CountAndShare(total - dataCells, total)});
  const char* const channel[] = {"red", "green", "blue"};
  for (int k = 0; k < 3; ++k) {
    if (k == 2 && !trueColour) break;  // blue repeats green's band
    result->summary.push_back(
        {std::string(channel[k]) + " band " + std::to_string(bands[k]) + " stretch",
         FormatFixed(stretch[k].low, 1) + ".." + FormatFixed(stretch[k].high, 1)});
  }

  CellImage image{result->columns, result->rows, std::vector<uint32_t>(cells)};
  for (size_t i = 0; i < cells; ++i) {
    image.Set(i, data[i]
                     ? Rgb{Stretched(planes[0][i], stretch[0]), Stretched(planes[1][i], stretch[1]),
                           Stretched(planes[2][i], stretch[2])}
                     : kFillColour);
  }

  Page page(LayoutFor(result->columns, result->rows));
  page.Title(result->title + "   " + raster.substr(raster.find_last_of('/') + 1));
  page.Map(image);
  cairo_t* cr = page.cairo();
  // Cairo transforms points as they are added and keeps the path across a restore, so the outline
  // traced in cell units stays over the map. At zoom 2, corner (10, 4) lands at mapX + 20, mapY +
  // 8.
  cairo_save(cr);
  cairo_translate(cr, page.layout().mapX, page.layout().mapY);
  cairo_scale(cr, page.layout().zoom, page.layout().zoom);
  TraceOutline(cr, data, result->columns, result->rows);
  cairo_restore(cr);  // a line width in page pixels, whatever the zoom
  cairo_set_source_rgb(cr, kOutlineColour.r / 255.0, kOutlineColour.g / 255.0,
                       kOutlineColour.b / 255.0);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);

  double y = page.layout().mapY + 14;
  page.Text(page.layout().legendX, y, "Reflectance", 14, true);
  y += 24;
  for (int k = 0; k < 3; ++k) {
    page.Text(page.layout().legendX, y,
              std::string(channel[k]) + ": band " + std::to_string(bands[k]) + " (" +
                  kBandNames[bands[k]] + ")",
              12);
    y += 18;
  }
  page.Text(page.layout().legendX, y, "2nd-98th percentile of the swath", 11);
  y += 14;
  y = page.Swatch(y, kFillColour, "65535 outside the swath");
  y = page.Swatch(y, kOutlineColour, "swath outline");
  page.ScaleBar(y + 10, metresPerCell);
  return page.WritePng(png, error);
}

}  // namespace quel::cli
