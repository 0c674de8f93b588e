/*
 * Draws a quicklook page with cairo: a title, the map at the left, and a legend column at the
 * right. LayoutFor first fixes the sizes from the raster's columns and rows, and Page creates its
 * surface from that layout and draws everything at the positions it gives. Swatch, RampBar and
 * ScaleBar take a y and return the y below what they drew, so a caller stacks the legend by
 * passing each result to the next call. WritePng comes last and saves what has been drawn so far.
 */
#include "tools/quelmodis/demo_drawing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace quel::cli {

namespace {

// The legend width includes the 20 pixel gap after the map. The least height keeps room for the
// legend beside a flat map: a ramp bar, four swatches and a scale bar stacked from y = 34 end at
// 340.
constexpr int kMargin = 12, kTitleHeight = 34, kLegendWidth = 210, kMinHeight = 380;
constexpr Rgb kBackground{236, 236, 230};
constexpr Rgb kInk{25, 25, 25};

void SetColour(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// Decimals that print every tick of a five-tick legend exactly.
int DecimalsFor(double low, double high) {
  // Ticks lie at low plus whole steps, so if low and the step both print exactly, all five do.
  // From -0.2 to 1 the step is 0.3 and one decimal is enough; from 0 to 1 it is 0.25 and takes
  // two. The tolerance absorbs binary rounding.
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

}  // namespace

// to_chars ignores the locale, so the decimal separator is a point everywhere.
std::string FormatFixed(double v, int decimals) {
  char buffer[64];
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
  return std::string(buffer, r.ptr);
}

PageLayout LayoutFor(int columns, int rows) {
  PageLayout l;
  // Fit the map into about 900 x 700, enlarging small rasters by whole factors.
  const double fit = std::min(900.0 / std::max(columns, 1), 700.0 / std::max(rows, 1));
  // Whole factors give every cell the same number of pixels. A 100 x 100 raster has fit 7 and
  // becomes 700 x 700; one of 1800 x 700 has fit 0.5 and is reduced to 900 x 350.
  l.zoom = fit >= 1.0 ? std::max(1.0, std::floor(fit)) : fit;
  l.mapX = kMargin;
  l.mapY = kTitleHeight;
  // A long thin raster can shrink below one pixel: 1 column by 5000 rows has zoom 0.14, which
  // would truncate to width 0.
  l.mapWidth = std::max(1, static_cast<int>(columns * l.zoom));
  l.mapHeight = std::max(1, static_cast<int>(rows * l.zoom));
  l.legendX = l.mapX + l.mapWidth + 20;
  l.width = l.mapX + l.mapWidth + kLegendWidth;
  l.height = std::max(l.mapY + l.mapHeight + kMargin, kMinHeight);
  return l;
}

// cr_ is created from surface_, so surface_ must be declared before it in the class. If cairo
// cannot create the surface, the drawing calls do nothing and WritePng reports the error.
Page::Page(const PageLayout& layout)
    : layout_(layout),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height)),
      cr_(cairo_create(surface_)) {
  SetColour(cr_, kBackground);
  cairo_paint(cr_);
  cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

Page::~Page() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

// y is the baseline of the text. The face is selected on each call, so bold does not carry over to
// the next text. Returns the advance width, from which a caller can continue the line.
double Page::Text(double x, double y, const std::string& text, double size, bool bold) {
  cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr_, size);
  SetColour(cr_, kInk);
  cairo_move_to(cr_, x, y);
  cairo_show_text(cr_, text.c_str());
  cairo_text_extents_t extents;
  cairo_text_extents(cr_, text.c_str(), &extents);
  return extents.x_advance;
}

void Page::Title(const std::string& text) { Text(kMargin, 22, text, 15, true); }

void Page::Map(const CellImage& image) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, image.columns);
  // Widened before multiplying, so that a large raster does not overflow int.
  std::vector<unsigned char> bytes(static_cast<size_t>(stride) * image.rows);
  for (int r = 0; r < image.rows; ++r) {
    // Copied row by row because cairo decides the stride; cells must hold columns times rows
    // values of 32 bits, as RGB24 stores them.
    std::copy_n(image.cells.begin() + static_cast<std::ptrdiff_t>(r) * image.columns, image.columns,
                reinterpret_cast<uint32_t*>(bytes.data() + static_cast<size_t>(r) * stride));
  }
  cairo_surface_t* cells = cairo_image_surface_create_for_data(bytes.data(), CAIRO_FORMAT_RGB24,
                                                               image.columns, image.rows, stride);
  cairo_save(cr_);
  cairo_rectangle(cr_, layout_.mapX, layout_.mapY, layout_.mapWidth, layout_.mapHeight);
  cairo_clip(cr_);
  cairo_translate(cr_, layout_.mapX, layout_.mapY);
  cairo_scale(cr_, layout_.zoom, layout_.zoom);
  cairo_set_source_surface(cr_, cells, 0, 0);
  // Codes are exact colours: a smoothed map would blend them into colours of the ramp.
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  cairo_paint(cr_);
  // Ends the clip and the scaling and drops the context's hold on the cell surface. That surface
  // reads from bytes without copying, so it has to be gone before the vector is.
  cairo_restore(cr_);
  cairo_surface_destroy(cells);
  SetColour(cr_, kInk);
  cairo_set_line_width(cr_, 1.0);
  // Half a pixel outside the map, so the one pixel frame falls on whole pixels and covers no cell.
  cairo_rectangle(cr_, layout_.mapX - 0.5, layout_.mapY - 0.5, layout_.mapWidth + 1,
                  layout_.mapHeight + 1);
  cairo_stroke(cr_);
}

double Page::Swatch(double y, Rgb colour, const std::string& label) {
  const double x = layout_.legendX;
  cairo_rectangle(cr_, x + 0.5, y + 0.5, 18, 12);
  SetColour(cr_, colour);
  cairo_fill_preserve(cr_);
  SetColour(cr_, kInk);
  cairo_set_line_width(cr_, 1.0);
  cairo_stroke(cr_);
  Text(x + 26, y + 11, label, 12);
  return y + 19;
}

double Page::RampBar(double y, Ramp ramp, double low, double high) {
  const double x = layout_.legendX, barWidth = 22, barHeight = 180;
  // The gradient runs from the bottom up, which puts offset 0, the low value, at the foot of the
  // bar.
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, y + barHeight, 0, y);
  for (const Anchor& a : RampAnchors(ramp)) {
    cairo_pattern_add_color_stop_rgb(gradient, a.at, a.colour.r / 255.0, a.colour.g / 255.0,
                                     a.colour.b / 255.0);
  }
  cairo_rectangle(cr_, x + 0.5, y + 0.5, barWidth, barHeight);
  cairo_set_source(cr_, gradient);
  cairo_fill_preserve(cr_);
  // The context keeps its own reference, so the pattern can be released while it is still the
  // source.
  cairo_pattern_destroy(gradient);
  SetColour(cr_, kInk);
  cairo_set_line_width(cr_, 1.0);
  cairo_stroke(cr_);
  const int decimals = DecimalsFor(low, high);
  for (int k = 0; k <= 4; ++k) {
    // k = 0 is the bottom tick with low and k = 4 the top one with high; rounding and adding a
    // half keeps the lines sharp.
    const double ty = std::round(y + barHeight * (1.0 - k / 4.0)) + 0.5;
    cairo_move_to(cr_, x + barWidth, ty);
    cairo_line_to(cr_, x + barWidth + 5, ty);
    cairo_stroke(cr_);
    Text(x + barWidth + 9, ty + 4, FormatFixed(low + (high - low) * k / 4.0, decimals), 12);
  }
  return y + barHeight + 18;
}

double Page::ScaleBar(double y, double metresPerCell) {
  const double metresPerPixel = metresPerCell / layout_.zoom;
  // Written as a negated test so that NaN is caught too; nothing is drawn and y comes back
  // unchanged, leaving no gap in the legend.
  if (!(metresPerPixel > 0.0) || !std::isfinite(metresPerPixel)) return y;
  // The longest round length (1, 2 or 5 times a power of ten) that fits in 120 pixels
  // (with its label, inside the legend column).
  const double most = 120.0 * metresPerPixel;
  double length = std::pow(10.0, std::floor(std::log10(most)));
  // 5 is tried before 2 so that the longer length wins. With cells of 250 m at zoom 2 a pixel is
  // 125 m and 15000 m fit: 50000 and 20000 are too long, so the bar stays at 10000 m, 80 pixels
  // wide and labelled "10 km".
  for (double m : {5.0, 2.0}) {
    if (length * m <= most) {
      length *= m;
      break;
    }
  }
  const double x = layout_.legendX, width = length / metresPerPixel, part = width / 4.0;
  cairo_set_line_width(cr_, 1.0);
  for (int i = 0; i < 4; ++i) {
    cairo_rectangle(cr_, x + i * part + 0.5, y + 0.5, part, 6);
    SetColour(cr_, i % 2 == 0 ? kInk : Rgb{255, 255, 255});
    cairo_fill_preserve(cr_);
    SetColour(cr_, kInk);
    cairo_stroke(cr_);
  }
  const bool km = length >= 1000.0;
  const std::string label = FormatFixed(km ? length / 1000.0 : length, 0) + (km ? " km" : " m");
  Text(x - 3, y + 21, "0", 11);
  Text(x + width - 3, y + 21, label, 11);
  return y + 32;
}

bool Page::WritePng(const std::string& path, std::string* error) {
  // Cairo may hold back drawing; the flush completes it before the pixels are saved.
  cairo_surface_flush(surface_);
  const cairo_status_t status = cairo_surface_write_to_png(surface_, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    *error = "cannot write " + path + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace quel::cli
