/*
 * Raster data library: datasets, bands, block and cell input/output, georeferencing, drivers.
 * Handles are opaque; bands count from 1; `long` results are 0 on success.
 * Drivers: "GTiff", "HFA" and "VELDORMSI" (a raw raster with an ENVI label, data file *.msi).
 *
 * Bad input (a null, foreign or closed handle, band 0 or beyond the count, a window or cell
 * outside the raster, a file that is not a raster, an unknown driver) gives the failure result
 * (null, 0 for sizes, non-zero for `long`) and touches nothing. Nothing is printed; the reason of
 * the last failure is kept per thread (qvRSGetLastErrorMsg).
 *
 * Handles are checked against those open, in every thread: once qvRSClose has closed a dataset,
 * its handle and its bands' are refused, as is a cell instance once released (no memory of
 * theirs is read); a handle's value is never given out again.
 *
 * Threads: a dataset handle, its bands and its cell instances are used by one thread at a time;
 * independent handles may be used in parallel.
 */
#ifndef QUEL_RASTER_DATA_H
#define QUEL_RASTER_DATA_H

#include "quelTypes.h"

QUEL_BEGIN_C

/* Reason of the last failed call in this thread ("" when none); not cleared by successes.
   The text stays valid until the next failing call in the same thread. */
QUEL_API const char* qvRSGetLastErrorMsg(void);

/* Datasets and drivers. `reserved` is always null. qvRSOpen: access 0 read-only, 1 update; a
   missing path, a file that is not a raster or one without bands gives null. `options` of qvRSCreate ("KEY=VALUE",
   null-terminated, normally null) are added to the driver's creation options. A GTiff larger
   than 256 x 256 is created in 256 x 256 tiles, band-interleaved. The creation record is accepted
   and not used. */
QUEL_API void* qvRSOpen(const char* path, int access, void* reserved);
/* Flushes the dataset (cell instances still open over it included, which are released) and
   closes it. 0 when every write to it succeeded; non-zero when one failed, at any time since it
   was opened (a block or cell write-back, the final flush, the close), or for a bad handle; the
   reason is in qvRSGetLastErrorMsg. A raster made by qvRSCreate whose write failed is removed
   with its side files (label, statistics): a failed output is never left under its name. A file
   opened for update is never removed. The result was void before: callers that ignore it are
   unaffected. */
QUEL_API long qvRSClose(void* dataset);
/* Another read-only handle on the file of a read-only dataset, with the same driver, for
   reading large windows on another thread; closed with qvRSClose. Null for a dataset open for
   update, one without a file (in memory), or when the file can no longer be opened as the same
   raster. */
QUEL_API void* qvRSOpenShared(void* dataset);
QUEL_API void* qvRSGetDriverByName(const char* name);
QUEL_API void* qvRSCreate(void* driver, const char* path, int columns, int rows, int bands,
                          QVRSDataType type, char** options, const QVRSDbCreateRecord* creation);
QUEL_API const char* qvRSGetDatasetDriverName(void* dataset);

QUEL_API int qvRSGetRasterXSize(void* dataset);
QUEL_API int qvRSGetRasterYSize(void* dataset);
QUEL_API int qvRSGetRasterCount(void* dataset);
QUEL_API void* qvRSGetRasterBand(void* dataset, int band);
QUEL_API QVRSDataType qvRSGetRasterDataType(void* band);
QUEL_API QVRSDataType qvRSGetDatasetType(void* dataset);
/* Size of one sample in bits; 0 for an unknown type. */
QUEL_API int qvRSGetDataTypeSize(QVRSDataType type);
/* The band's native block (tile or strip) size in cells; reads aligned to it are cheapest. */
QUEL_API long qvRSGetBlockSize(void* band, int* width, int* height);

/* Block transfer, row-major. The window must lie inside the raster. A buffer size other than
   the window's resamples (nearest). Spacings are in bytes between pixels and between lines; 0
   means packed. Writing needs a dataset opened for update. */
QUEL_API long qvRSRasterIO(void* band, int rwflag, int x, int y, int width, int height, void* buffer,
                           int bufferWidth, int bufferHeight, QVRSDataType bufferType,
                           int pixelSpacing, int lineSpacing);

/* Writes the band's cached blocks that lie wholly inside the window back to the file and drops
   them from the cache (a block at the raster's edge counts when the window reaches that edge).
   A writer going down the raster calls it for the rows it has finished, so that the write-back
   overlaps its work instead of waiting for the close. 0 when nothing failed; nothing to do for
   a read-only dataset. */
QUEL_API long qvRSFlushBlocks(void* band, int x, int y, int width, int height);

/* Typed sample buffers (zero-filled; count > 0) and conversions. Doubles become integer
   samples rounded half away from zero (2.5 -> 3, -2.5 -> -3), saturated at the type's limits,
   NaN giving 0; Float32 takes the nearest float (beyond its range: infinity). */
QUEL_API long qvRSNewValueData(QVRSDataType type, void** out, int count);
QUEL_API void qvRSDelValueData(void* data);
QUEL_API long qvRSConvNValues(QVRSDataType type, const void* typed, int count, double* out);
QUEL_API long qvConvNDValues(const double* values, QVRSDataType type, void* typed, int count);

/* Georeferencing. A dataset without a geotransform reports the pixel grid (0, 1, 0, 0, 0, 1). */
QUEL_API long qvRSGetGeoTransform(void* dataset, double transform[6]);
QUEL_API long qvRSInvGeoTransform(const double transform[6], double inverse[6]);
QUEL_API void qvRSApplyGeoTransform(const double transform[6], double x, double y, double* outX,
                                    double* outY);
/* direction 1: (column, row) -> (x, y); direction 0: (x, y) -> fractional (column, row). */
QUEL_API long qvRSGetCoordinate(void* dataset, double* outA, double* outB, double a, double b,
                                int direction);
/* The extent (xmin, xmax, ymin, ymax) in map units. Non-zero when the dataset has no
   geotransform of its own; the default extent is then the pixel grid's. */
QUEL_API long qvRSGetUserCoordiate(void* dataset, double* xmin, double* xmax, double* ymin,
                                   double* ymax);
QUEL_API long qvRSGetDefaultUserCoordiate(void* dataset, double* xmin, double* xmax, double* ymin,
                                          double* ymax);
/* Georeferences a new raster from its lower-left corner and the inverse cell sizes:
   (xmin, cw, 0, ymin + rows * ch, 0, -ch). */
QUEL_API long qvRSSetNewDefaultGcpPoint(void* dataset, int rows, int columns, double xmin,
                                        double ymin, double invCellWidth, double invCellHeight);
/* The target gets the source's geotransform with its origin at source pixel (columnOffset,
   rowOffset). Non-zero when the source has no geotransform. */
QUEL_API long qvCopyCoordinateInfo(void* source, void* target, int columnOffset, int rowOffset);
QUEL_API long qvCopyProjectionInfo(void* source, void* target);
QUEL_API long qvSetDefaultDispBandNo(void* dataset);
/* WKT owned by the dataset ("" when none), valid until the projection changes or it closes. */
QUEL_API const char* qvRSGetProjectionRef(void* dataset);
QUEL_API long qvRSSetProjection(void* dataset, const char* wkt);

/* No-data: band 1's no-data value, or 253 when it has none; the substitute is the same. */
QUEL_API long qvRSGetNullCellAndInsteadValue(void* dataset, double* nullValue, double* substitute);
QUEL_API long qvRSSetRasterNoDataValue(void* band, double value);

/* Exact statistics of the valid cells, stored with the dataset (they survive close and reopen):
   cells holding the no-data value or a code named by qvRSSetProductCodes are left out; a band
   without a valid cell keeps none. `force` 0 computes only when none are stored. */
QUEL_API int qvRSGetIsCalStatistics(void* band);
QUEL_API long qvRSCalRasterStatistics(void* band, int force);

/* A value a product's cells may hold that is no measurement (water, cloud), with its name. */
typedef struct QVRSCellCode {
  double value;
  const char* name;
} QVRSCellCode;

/* Describes a product's codes on every band: the no-data value, a metadata item
   "CODE_<value>=<name>" per code (and "CODE_<noData>=no data"), category names on bands of
   whole numbers, then the statistics of the valid cells. The cells are not changed. */
QUEL_API long qvRSSetProductCodes(void* dataset, double noData, const QVRSCellCode* codes,
                                  int count);
/* Statistics of valid cells gathered while a product is written, for a product that knows its
   codes before it writes: zero-initialise, add the cells in row-major order of the whole band
   (the sums depend on the order) as they are stored (`typed` in the band's sample type), then
   store with qvRSSetProductCodesWithStatistics. The values then equal those qvRSSetProductCodes
   computes from the written cells. */
typedef struct QVRSValidStatistics {
  int64_t cells; /* cells added */
  int64_t valid; /* of them valid */
  double minimum;
  double maximum;
  double sum;
  double sumSquares;
} QVRSValidStatistics;
QUEL_API long qvRSAccumulateValidStatistics(QVRSValidStatistics* statistics, QVRSDataType type,
                                            const void* typed, int count, double noData,
                                            const QVRSCellCode* codes, int codeCount);
/* As qvRSSetProductCodes, but stores `statistics` (one per band, each of all the band's cells)
   instead of reading the cells. */
QUEL_API long qvRSSetProductCodesWithStatistics(void* dataset, double noData,
                                                const QVRSCellCode* codes, int count,
                                                const QVRSValidStatistics* statistics);
/* Removes a raster file and the label and statistics files a driver keeps beside it (not open). */
QUEL_API long qvRSRemoveRaster(const char* path);

/* Output choices of a front end; 0 on success unless said otherwise, the reason of a failure in
   qvRSGetLastErrorMsg.
   qvRSSetCreationOptions: "NAME=VALUE" options (null-terminated; null clears them) added to the
   creation options of every raster qvRSCreate makes from now on, in every thread, over the
   library's defaults (the `options` of qvRSCreate override them in turn). A text without "="
   is refused and the previous options are kept.
   qvRSValidateCreationOptions: checks options against a driver's list (the raster library's
   drivers, or a GDAL short name such as "COG"); non-zero with the driver's complaint for an
   unknown option or a value not among its choices.
   qvRSSetConfigOption: sets a GDAL configuration option for the process (null value unsets).
   qvRSCopyAsCOG: writes a cloud-optimized GeoTIFF copy of the raster `source` to
   `destination` with the COG driver's `options`; a failed copy leaves no destination file.
   qvRSBuildOverviews: adds overviews to a raster file (levels 2, 4, 8 ... until the level's
   smaller side is under 256 cells, nearest-neighbour so that codes stay exact); the number of
   levels built (0 for a raster already small), -1 on failure. */
QUEL_API long qvRSSetCreationOptions(const char* const* options);
QUEL_API long qvRSValidateCreationOptions(const char* driver, const char* const* options);
QUEL_API long qvRSSetConfigOption(const char* key, const char* value);
QUEL_API long qvRSCopyAsCOG(const char* source, const char* destination,
                            const char* const* options);
QUEL_API int qvRSBuildOverviews(const char* path);

/* Pyramid level 1 is the full-resolution raster. */
QUEL_API long qvRSOpenPyramidLayer(void* dataset, int level);
QUEL_API long qvRSClosePyramidLayer(void* dataset);

/* Cell access through a cache of native blocks per band (least recently used evicted, bounded
   memory); writes reach the file on _FlushInstance, on release and when the dataset is closed.
   Values pass as doubles converted as above. A cell outside the raster, a bad band, or a write
   to a read-only dataset is refused. Do not mix with qvRSRasterIO on the same dataset between
   two flushes: each would miss the other's unflushed samples. _FlushInstance reports non-zero
   when any write-back failed since the last flush. */
QUEL_API void* _CreateRasterAdaptInstance(void* dataset, CGDataBase* database);
QUEL_API long v7x_rsOpenPyramidLayer(void* instance, int level);
QUEL_API long v7x_rsGetCell(void* instance, int band, int row, int column, double* value,
                            void* reserved);
QUEL_API long v7x_rsSetCell(void* instance, int band, int row, int column, double value);
QUEL_API long _FlushInstance(void* instance);
QUEL_API long v7x_rsClosePyramidLayer(void* instance);
QUEL_API void _ReleaseRasterAdaptInstance(void* instance);

QUEL_END_C

#endif
