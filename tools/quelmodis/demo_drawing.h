// The quicklooks' page on a Cairo surface: a map of raster cells beside a legend column, text in
// the system's sans-serif font (through fontconfig), legend swatches, a ramp bar, a scale bar,
// written as PNG.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quelmodis/demo_colours.h"

namespace quel::cli {

// Where the map of a columns x rows raster goes on the page, and the page's size.
struct PageLayout {
  double zoom = 1.0;  // page pixels per raster cell
  int mapX = 0, mapY = 0, mapWidth = 0, mapHeight = 0;
  int legendX = 0;
  int width = 0, height = 0;
};
PageLayout LayoutFor(int columns, int rows);

// Cells of a raster as 0x00RRGGBB, row-major, drawn on the page without smoothing.
struct CellImage {
  int columns = 0, rows = 0;
  std::vector<uint32_t> cells;
  void Set(size_t index, Rgb colour) {
    cells[index] = (uint32_t{colour.r} << 16) | (uint32_t{colour.g} << 8) | colour.b;
  }
};

class Page {
 public:
  explicit Page(const PageLayout& layout);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  const PageLayout& layout() const { return layout_; }
  cairo_t* cairo() { return cr_; }
  void Title(const std::string& text);
  void Map(const CellImage& image);
  // Text at (x, baseline y) in page pixels; returns the text's advance.
  double Text(double x, double y, const std::string& text, double size, bool bold = false);
  // A legend row: an outlined swatch and its label; returns the next row's y.
  double Swatch(double y, Rgb colour, const std::string& label);
  // A vertical ramp bar from `low` (bottom) to `high` with five labelled ticks; returns next y.
  double RampBar(double y, Ramp ramp, double low, double high);
  // A scale bar of a round length for `metresPerCell`; returns the next y.
  double ScaleBar(double y, double metresPerCell);
  bool WritePng(const std::string& path, std::string* error);

 private:
  PageLayout layout_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// A number with a fixed count of decimals, in the C form whatever the locale.
std::string FormatFixed(double v, int decimals);

}  // namespace quel::cli
