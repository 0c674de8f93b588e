/* A C program that uses only the public headers: creates a GeoTIFF, writes it by blocks and by
   cells, reopens it and checks georeference and values. argv[1] is a scratch folder. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"

#include "quelRasterData.h"

/* Writes a 300 x 280 raster through two routes on one open dataset, a block transfer for the upper
   rows and an adapter's cell calls for the rest. It then closes the file and opens it again, so
   the later checks work on what reached the disk. Both read routes are compared with the same
   formula, expected(). The adapter borrows the dataset handle, so it is released before each
   close. */
#define W 300
#define H 280

static int failures = 0;

#define CHECK(cond) CHECK_WITH_REASON(cond, qvRSGetLastErrorMsg())

/* Differs for each cell because col stays below 1000. The largest value, (279 * 1000 + 299) * 0.5
   = 139649.5, is exact in a float, so the checks can compare with == instead of a tolerance. */
static float expected(int row, int col) { return (float)(row * 1000 + col) * 0.5f; }

int main(int argc, char** argv) {
  static float block[W * H];
  char path[4096];
  void *ds, *band, *cells;
  double gt[6], x, y, col, row, v;
  int r, c, bad;

  if (argc < 2) {
    fprintf(stderr, "usage: %s scratch-folder\n", argv[0]);
    return 2;
  }
  snprintf(path, sizeof path, "%s/c_roundtrip.tif", argv[1]);

  ds = qvRSCreate(qvRSGetDriverByName("GTiff"), path, W, H, 1, QVRS_Float32, NULL, NULL);
  CHECK(ds != NULL);
  if (!ds) return 1;
  /* The northing given here is the bottom edge: the geotransform read back starts at the top,
     4000000 + 280 * 250 = 4070000. */
  CHECK(qvRSSetNewDefaultGcpPoint(ds, H, W, 500000.0, 4000000.0, 1 / 250.0, 1 / 250.0) == 0);
  band = qvRSGetRasterBand(ds, 1);
  /* Upper half by blocks, lower half by cells. */
  for (r = 0; r < H / 2; ++r)
    for (c = 0; c < W; ++c) block[r * W + c] = expected(r, c);
  CHECK(qvRSRasterIO(band, QVRS_Write, 0, 0, W, H / 2, block, W, H / 2, QVRS_Float32, 0, 0) == 0);
  cells = _CreateRasterAdaptInstance(ds, NULL);
  CHECK(cells != NULL);
  CHECK(v7x_rsOpenPyramidLayer(cells, 1) == 0);
  for (r = H / 2; r < H; ++r)
    for (c = 0; c < W; ++c) CHECK(v7x_rsSetCell(cells, 1, r, c, expected(r, c)) == 0);
  /* Row H is one past the last row, so the write must be refused. */
  CHECK(v7x_rsSetCell(cells, 1, H, 0, 1.0) != 0);
  CHECK(_FlushInstance(cells) == 0);
  CHECK(v7x_rsClosePyramidLayer(cells) == 0);
  _ReleaseRasterAdaptInstance(cells);
  qvRSClose(ds);

  ds = qvRSOpen(path, QVRS_ReadOnly, NULL);
  CHECK(ds != NULL);
  if (!ds) return 1;
  CHECK(strcmp(qvRSGetDatasetDriverName(ds), "GTiff") == 0);
  CHECK(qvRSGetRasterXSize(ds) == W && qvRSGetRasterYSize(ds) == H && qvRSGetRasterCount(ds) == 1);
  CHECK(qvRSGetDatasetType(ds) == QVRS_Float32);
  CHECK(qvRSGetGeoTransform(ds, gt) == 0);
  CHECK(gt[0] == 500000.0 && gt[1] == 250.0 && gt[2] == 0.0);
  CHECK(gt[3] == 4000000.0 + H * 250.0 && gt[4] == 0.0 && gt[5] == -250.0);
  CHECK(qvRSGetCoordinate(ds, &x, &y, 10.0, 20.0, 1) == 0);
  CHECK(x == 500000.0 + 2500.0 && y == 4070000.0 - 5000.0);
  CHECK(qvRSGetCoordinate(ds, &col, &row, x, y, 0) == 0);
  CHECK(fabs(col - 10.0) < 1e-9 && fabs(row - 20.0) < 1e-9);

  /* The upper half still holds the values written earlier; without clearing, a read that did
     nothing would pass there. */
  memset(block, 0, sizeof block);
  CHECK(qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Read, 0, 0, W, H, block, W, H, QVRS_Float32, 0, 0) == 0);
  cells = _CreateRasterAdaptInstance(ds, NULL);
  /* Counts mismatches from both read routes, up to two per cell, so a broken read gives one failed
     check and not thousands. */
  bad = 0;
  for (r = 0; r < H; ++r)
    for (c = 0; c < W; ++c) {
      if (block[r * W + c] != expected(r, c)) ++bad;
      if (v7x_rsGetCell(cells, 1, r, c, &v, NULL) != 0 || v != expected(r, c)) ++bad;
    }
  CHECK(bad == 0);
  /* A marker value: the refused read below must leave it untouched. */
  v = -1;
  CHECK(v7x_rsGetCell(cells, 1, -1, 0, &v, NULL) != 0 && v == -1);
  _ReleaseRasterAdaptInstance(cells);
  qvRSClose(ds);

  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
