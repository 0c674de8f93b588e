/*
 * Raster data library: datasets, bands, block and cell input/output, georeferencing, drivers.
 * Handles are opaque; bands count from 1; `long` results are 0 on success.
 * Drivers: "GTiff", "HFA" and "VELDORMSI" (a raw raster with an ENVI label, data file *.msi).
 */
#ifndef QUEL_RASTER_DATA_H
#define QUEL_RASTER_DATA_H

#include "quelTypes.h"

QUEL_BEGIN_C

/* Datasets and drivers. `reserved` and `options` are always null in this system. */
QUEL_API void* qvRSOpen(const char* path, int access, void* reserved);
QUEL_API void qvRSClose(void* dataset);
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

/* Block transfer, row-major. Spacings of 0 mean packed. */
QUEL_API long qvRSRasterIO(void* band, int rwflag, int x, int y, int width, int height, void* buffer,
                           int bufferWidth, int bufferHeight, QVRSDataType bufferType,
                           int pixelSpacing, int lineSpacing);

/* Typed sample buffers and conversions (GDAL-style rounding and saturation). */
QUEL_API long qvRSNewValueData(QVRSDataType type, void** out, int count);
QUEL_API void qvRSDelValueData(void* data);
QUEL_API long qvRSConvNValues(QVRSDataType type, const void* typed, int count, double* out);
QUEL_API long qvConvNDValues(const double* values, QVRSDataType type, void* typed, int count);

/* Georeferencing. */
QUEL_API long qvRSGetGeoTransform(void* dataset, double transform[6]);
QUEL_API long qvRSInvGeoTransform(const double transform[6], double inverse[6]);
QUEL_API void qvRSApplyGeoTransform(const double transform[6], double x, double y, double* outX,
                                    double* outY);
/* direction 1: (column, row) -> (x, y); direction 0: (x, y) -> fractional (column, row). */
QUEL_API long qvRSGetCoordinate(void* dataset, double* outA, double* outB, double a, double b,
                                int direction);
/* Non-zero when the dataset has no user coordinates; then ask for the default ones. */
QUEL_API long qvRSGetUserCoordiate(void* dataset, double* xmin, double* xmax, double* ymin,
                                   double* ymax);
QUEL_API long qvRSGetDefaultUserCoordiate(void* dataset, double* xmin, double* xmax, double* ymin,
                                          double* ymax);
/* Georeferences a new raster from its lower-left corner and the inverse cell sizes. */
QUEL_API long qvRSSetNewDefaultGcpPoint(void* dataset, int rows, int columns, double xmin,
                                        double ymin, double invCellWidth, double invCellHeight);
QUEL_API long qvCopyCoordinateInfo(void* source, void* target, int columnOffset, int rowOffset);
QUEL_API long qvCopyProjectionInfo(void* source, void* target);
QUEL_API long qvSetDefaultDispBandNo(void* dataset);
QUEL_API const char* qvRSGetProjectionRef(void* dataset);
QUEL_API long qvRSSetProjection(void* dataset, const char* wkt);

/* No-data. */
QUEL_API long qvRSGetNullCellAndInsteadValue(void* dataset, double* nullValue, double* substitute);
QUEL_API long qvRSSetRasterNoDataValue(void* band, double value);

/* Statistics, stored with the dataset. */
QUEL_API int qvRSGetIsCalStatistics(void* band);
QUEL_API long qvRSCalRasterStatistics(void* band, int force);

/* Pyramid level 1 is the full-resolution raster. */
QUEL_API long qvRSOpenPyramidLayer(void* dataset, int level);
QUEL_API long qvRSClosePyramidLayer(void* dataset);

/* Cell access with a block cache; writes reach the file on _FlushInstance. */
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
