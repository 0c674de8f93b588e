// Strips of every layer gathered from pixel-interleaved swath layers into the file's tile layout
// and written tile by tile: read back, each cell must hold what its mapped pixel holds. A wrong
// tile, row or layer offset, a pixel stride mixed up between layers, or a last strip shorter
// than a tile shows up as misplaced or foreign values.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "swath/grid_compression.h"
#include "tools/swath2grid/output_raster.h"
#include "tools/swath2grid/strip_gather.h"

namespace {

using namespace swath2grid;

constexpr int kLines = 10, kColumns = 20, kScans = 2, kLayers = 3;
constexpr size_t kPixels = static_cast<size_t>(kLines) * kColumns * kScans;
// Two tile columns, the second partial, and a second strip of 14 rows.
constexpr int kWidth = kTileCells + 44, kHeight = kTileCells + 14;

double PixelValue(size_t pixel, int layer) {
  return static_cast<double>(pixel * kLayers + layer + 1);
}

// Cell (row, x): unmapped on every seventh diagonal, else a pixel that depends on both.
bool Mapped(int row, int x) { return (row + x) % 7 != 0; }
size_t PixelOf(int row, int x) { return (static_cast<size_t>(row) * kWidth + x) % kPixels; }

struct Case {
  const char* name;
  Kernel kernel;
  bool physical;
  double sample_offset;  // added to each cell's sample: 0.5 blends it with the next sample's pixel
};

// What a cell must hold: its pixel's value, or the mean of it and the next sample's pixel.
double Expected(const Case& c, int row, int x, int layer) {
  if (!Mapped(row, x)) return kFillOut;
  const size_t p = PixelOf(row, x);
  const bool blend = c.sample_offset > 0 && static_cast<int>(p % kColumns) + 1 < kColumns;
  if (!blend) return PixelValue(p, layer);
  const double mean = (PixelValue(p, layer) + PixelValue(p + 1, layer)) / 2;
  return c.physical ? mean : std::floor(mean + 0.5);
}

void Fill(const Case& c, SwathLayers* layers) {
  layers->count = kLayers;
  layers->pixels = kPixels;
  layers->output_form = c.kernel == Kernel::kNearest;
  if (layers->output_form && !c.physical) {
    layers->counts.Resize(kPixels * kLayers);
    for (size_t p = 0; p < kPixels; ++p)
      for (int j = 0; j < kLayers; ++j)
        layers->counts.data()[p * kLayers + j] = static_cast<uint16_t>(PixelValue(p, j));
  } else {
    layers->values.Resize(kPixels * kLayers);
    for (size_t p = 0; p < kPixels; ++p)
      for (int j = 0; j < kLayers; ++j)
        layers->values.data()[p * kLayers + j] = static_cast<float>(PixelValue(p, j));
  }
}

void MapStrip(int row_begin, int rows, const Case& c, CellMap* map) {
  map->row_begin = row_begin;
  map->rows = rows;
  const size_t cells = static_cast<size_t>(rows) * kWidth;
  map->scan.assign(cells, -1);
  map->line.assign(cells, 0.0f);
  map->sample.assign(cells, 0.0f);
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t cell = static_cast<size_t>(r) * kWidth + x;
      if (!Mapped(row_begin + r, x)) continue;
      const size_t p = PixelOf(row_begin + r, x);
      const int in_scan = static_cast<int>(p % (kLines * kColumns));
      map->scan[cell] = static_cast<int32_t>(p / (kLines * kColumns));
      map->line[cell] = static_cast<float>(in_scan / kColumns);
      map->sample[cell] = static_cast<float>(in_scan % kColumns + c.sample_offset);
    }
  }
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StripTiles : public ::testing::TestWithParam<Case> {};

TEST_P(StripTiles, CellsReadBackAsTheirPixelsHoldThem) {
  const Case& c = GetParam();
  GDALAllRegister();
  quel_test::TempDir dir;
  const std::string path = dir.file("strips");
  SwathLayers layers;
  Fill(c, &layers);
  Grid grid;
  grid.width = kWidth;
  grid.height = kHeight;
  {
    OutputRaster out(path, grid, OGRSpatialReference(), kLayers, c.physical, 1,
                     quel::modis::kDefaultGridCodec);
    WorkerPool pool(3);
    CellMap map;
    StripValues strip;
    for (int row = 0; row < kHeight; row += kTileCells) {
      MapStrip(row, std::min(kTileCells, kHeight - row), c, &map);
      GatherStrip(map, kWidth, layers, kLines, kColumns, c.kernel, c.physical, &strip, pool);
      for (int j = 0; j < kLayers; ++j) {
        if (c.physical) {
          out.WriteTiles(j, row / kTileCells, strip.Physical(j));
        } else {
          out.WriteTiles(j, row / kTileCells, strip.Counts(j));
        }
      }
    }
    out.Commit();
  }
  GDALDatasetUniquePtr ds(GDALDataset::Open((path + ".tif").c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(ds);
  std::vector<double> cells(static_cast<size_t>(kWidth) * kHeight);
  for (int j = 0; j < kLayers; ++j) {
    ASSERT_EQ(ds->GetRasterBand(j + 1)->RasterIO(GF_Read, 0, 0, kWidth, kHeight, cells.data(),
                                                 kWidth, kHeight, GDT_Float64, 0, 0),
              CE_None);
    int wrong = 0;
    for (int r = 0; r < kHeight; ++r) {
      for (int x = 0; x < kWidth; ++x) {
        const double want = Expected(c, r, x, j);
        const double got = cells[static_cast<size_t>(r) * kWidth + x];
        if (got != want && wrong++ < 5)
          ADD_FAILURE() << "layer " << j << " cell (" << r << "," << x << "): " << got
                        << " instead of " << want;
      }
    }
    EXPECT_EQ(wrong, 0) << "layer " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, StripTiles,
                         ::testing::Values(Case{"NearestCounts", Kernel::kNearest, false, 0.0},
                                           Case{"NearestPhysical", Kernel::kNearest, true, 0.0},
                                           Case{"BilinearCounts", Kernel::kBilinear, false, 0.5},
                                           Case{"BilinearPhysical", Kernel::kBilinear, true, 0.5}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
