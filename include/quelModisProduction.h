/*
 * quelModisProduction: thematic products from MODIS Level-1B imagery.
 *
 * Result codes: 0 success for product functions, quelBatchProduction, quelWorkFlow and
 * GetIniEnv; -1 bad arguments or a failed step; 1 / 0 success / failure for ExecMRTSwath and
 * MakeSureImgIsExist. Other codes are listed below.
 */
#ifndef QUEL_MODIS_PRODUCTION_H
#define QUEL_MODIS_PRODUCTION_H

#include "quelTypes.h"

QUEL_BEGIN_C

#define QUEL_NULL_INPUT 2000004       /* a null input raster or missing band (native helpers) */
#define QUEL_NO_BUFFER 2000001        /* no buffer was available */
#define QUEL_NO_OVERLAP 4000024       /* the two rasters do not overlap */
#define QUEL_STOPPED 4000001          /* stopped by the user; also a batch mask that cannot open */

/* Why the last failed call of this thread to one of the functions below failed: which band is
   missing and how many the raster has, which file could not be opened or written and the raster
   library's reason, the formula's parse error with its byte offset, which look-up table or
   settings file is missing, that a stop was requested or that a mask could not be opened (both
   return QUEL_STOPPED). "" after a call that succeeded. The text belongs to the library and stays
   valid until the thread's next call into it. */
QUEL_API const char* quelGetLastErrorMsg(void);

/* What a return code of this library, or of the band-math engine whose codes the formula
   products pass back (quelImgProc.h), means in a few words. The text is static; an unlisted code
   is a raster library code passed back unchanged. */
QUEL_API const char* quelCodeMeaning(int32_t code);

/* The library's version, "MAJOR.MINOR.PATCH": the QUEL_VERSION_STRING of quelVersion.h it was
   built with, which a program compiled against other headers can compare. Static text. */
QUEL_API const char* quelGetVersion(void);

/* Special sample values. */
#define QUEL_MODIS_FILL 65535
#define QUEL_NO_DATA 253
#define QUEL_WATER 254
#define QUEL_CLOUD 255

/* ---- formula products ---- */

typedef struct tagNdviParam {
  int32_t RedBandNo;
  int32_t NirBandNo;
} tagNdviParam;

typedef struct tagNdsiParam {
  int32_t Band4No;
  int32_t Band6No;
} tagNdsiParam;

typedef struct tagNdwiParam {
  int32_t Band2No;
  int32_t Band4No;
} tagNdwiParam;

typedef struct tagRviParam {
  int32_t RedBandNo;
  int32_t NirBandNo;
} tagRviParam;

typedef struct EviParam {
  int32_t RedBandNo;
  int32_t NirBandNo;
  int32_t BlueBandNo;
  double C1;
  double C2;
  double G;
  double L;
} EviParam;

typedef struct VswiParam {
  int32_t RedBandNo;
  int32_t NirBandNo;
  int32_t Band31No;
  int32_t Band32No;
  double a;
  double b;
  double c;
} VswiParam;

typedef struct LstParam {
  int32_t Band31No;
  int32_t Band32No;
  double a;
  double b;
  double c;
} LstParam;

typedef struct CloudParam {
  int32_t Band1No;
  int32_t Band2No;
  int32_t Band6No;
  int32_t Band26No;
  double T1, T2, T3, T4, T5, T6, T7;
} CloudParam;

/* Inputs in order: bands 1, 2, 3, 4, 8, 9, 10, 11, 14, 15, day 31, day 32, night 31, night 32. */
typedef struct PtiParam {
  int32_t BandNo[14];
  double ABE1, ABE2, ABE3, ABE4, ABE5, ABE6, ABE7, ABE8, ABE9, ABE10;
  double Day1, Day2, Day3;
  double Night1, Night2, Night3;
  double Water1, Water2;
} PtiParam;

QUEL_API int32_t quelNdviProduction(void* source, const D_RECT* window, const char* outputPath,
                                    const char* driverName, QVRSDataType outputType,
                                    const char* paramFile, const tagNdviParam* param,
                                    CGDataBase* database);
QUEL_API int32_t quelNdsiProduction(void* source, const D_RECT* window, const char* outputPath,
                                    const char* driverName, QVRSDataType outputType,
                                    const char* paramFile, const tagNdsiParam* param,
                                    CGDataBase* database);
QUEL_API int32_t quelNdwiProduction(void* source, const D_RECT* window, const char* outputPath,
                                    const char* driverName, QVRSDataType outputType,
                                    const char* paramFile, const tagNdwiParam* param,
                                    CGDataBase* database);
QUEL_API int32_t quelRviProduction(void* source, const D_RECT* window, const char* outputPath,
                                   const char* driverName, QVRSDataType outputType,
                                   const char* paramFile, const tagRviParam* param,
                                   CGDataBase* database);
QUEL_API int32_t quelEviProduction(void* source, const D_RECT* window, const char* outputPath,
                                   const char* driverName, QVRSDataType outputType,
                                   const char* paramFile, const EviParam* param,
                                   CGDataBase* database);
QUEL_API int32_t quelVswiProduction(void* source, const D_RECT* window, const char* outputPath,
                                    const char* driverName, QVRSDataType outputType,
                                    const char* paramFile, const VswiParam* param,
                                    CGDataBase* database);
QUEL_API int32_t quelLstProduction(void* source, const D_RECT* window, const char* outputPath,
                                   const char* driverName, QVRSDataType outputType,
                                   const char* paramFile, const LstParam* param,
                                   CGDataBase* database);
QUEL_API int32_t quelCloudProduction(void* source, const D_RECT* window, const char* outputPath,
                                     const char* driverName, QVRSDataType outputType,
                                     const char* paramFile, const CloudParam* param,
                                     CGDataBase* database);
/* sources: fourteen raster handles, one per input in the order of PtiParam.BandNo. */
QUEL_API int32_t quelPtiProduction(void** sources, const char* outputPath, const char* driverName,
                                   QVRSDataType outputType, const char* paramFile,
                                   const PtiParam* param, CGDataBase* database);

/* ---- natively computed products ---- */

typedef struct Lst2Param {
  int32_t NirBandNo;
  int32_t RedBandNo;
  int32_t Band19No;
  int32_t Band31No;
  int32_t Band32No;
} Lst2Param;

typedef struct tagLaiParam {
  int32_t RedBandNo;
  int32_t NirBandNo;
} tagLaiParam;

QUEL_API int32_t quelLst2Production(void* source, const D_RECT* window, const char* outputPath,
                                    const char* driverName, QVRSDataType outputType,
                                    const char* paramFile, const Lst2Param* param,
                                    CGDataBase* database);
QUEL_API int32_t quelLaiProduction(void* image, void* landCover, const char* outputPath,
                                   const char* driverName, QVRSDataType outputType,
                                   const char* tablePath, const char* paramPath,
                                   const tagLaiParam* param, CGDataBase* database);
QUEL_API int32_t quelLaiByNdvi(void* ndvi, void* landCover, const char* outputPath,
                               const char* driverName, QVRSDataType outputType,
                               const char* tablePath, const char* paramPath, CGDataBase* database);

/* Stamps the enabled mask codes of band 1 of `mask` into every band of `image` (opened for
   update), matching cells by map position. */
QUEL_API int32_t quelMaskByV7x(void* image, void* mask, const int32_t* maskCodes,
                               const int32_t* maskEnabled, int32_t count);
QUEL_API int32_t quelMaskByResample(void* image, void* mask, const int32_t* maskCodes,
                                    const int32_t* maskEnabled, int32_t count);

/* ---- multi-date products ---- */

typedef struct SynthesisParm {
  int32_t ImageCount;
  int32_t Method; /* 1 mean, 2 maximum, 3 minimum */
  int32_t MaxWaterCount;
  int32_t MaxCloudCount;
  int32_t Intersect; /* non-zero: intersection of the extents, 0: union */
  double SrcNoData;
  double DstScalar;
} SynthesisParm;

QUEL_API int32_t quelMODISSynthesis(void** inputs, const char* outputPath, const char* driverName,
                                    QVRSDataType outputType, const char* section,
                                    const char* settingsFile, const SynthesisParm* param,
                                    CGDataBase* database);
QUEL_API int32_t quelTCIByV7x(void* current, void* second, void* third, const char* outputPath,
                              const char* driverName, CGDataBase* database);
QUEL_API int32_t quelVCIByV7x(void* current, void* second, void* third, const char* outputPath,
                              const char* driverName, CGDataBase* database);
QUEL_API int32_t quelCquelAVIProc(void* current, void* reference, const char* outputPath,
                                  const char* driverName, QVRSDataType outputType,
                                  double currentScale, CGDataBase* database);

/* ---- swath gridding ---- */

#define QUEL_BAND_SLOTS 38

typedef struct MRTSwathParam {
  double MinX;
  double MaxX;
  double MinY;
  double MaxY;
  double ProjParams[6];
  int32_t Resolution; /* 0 1KM, 1 HKM, 2 QKM, 3 all three */
  int32_t Phyc;
  int32_t Szc;
  int32_t BandSel1KM[QUEL_BAND_SLOTS];
  int32_t BandSelHKM[QUEL_BAND_SLOTS];
  int32_t BandSelQKM[QUEL_BAND_SLOTS];
} MRTSwathParam;

/* 1 success, 0 failure. Either a settings path or a parameter record must be given. */
QUEL_API int ExecMRTSwath(const char* inputFolder, const char* outputFolder,
                          const char* settingsPath, const MRTSwathParam* param);

/* ---- batch ---- */

#define QUEL_BATCH_FLAG_COUNT 11

/* flags: 11 entries (gridding, cloud and water, NDVI, NDSI, NDWI, VSWI, EVI, LST, LST2, LAI,
   RVI); a step runs when non-zero and its products are filed when exactly 1. */
QUEL_API int32_t quelBatchProduction(const char* inputFolder, const char* outputFolder,
                                     const char* driverName, const char* settingsPath,
                                     const int32_t* flags);

/* Starts quelWorkFlow in the program folder with the five texts and waits for it. */
QUEL_API int32_t quelWorkFlow(const char* first, const char* second, const char* third,
                              const char* fourth, const char* fifth);

/* ---- utilities ---- */

/* Driver name for a path's extension (".tif" GTiff, ".msi" VELDORMSI, ".img" HFA), else "".
   The text is static. */
QUEL_API const char* GetOutImgFormate(const char* path);
/* 1 when the raster library can open the path, else 0. */
QUEL_API int MakeSureImgIsExist(const char* path);
/* Writes the INI folder, '/', and `name` into `out`, which must hold 260 bytes; -1 when the
   folder is not available or the path does not fit (out untouched). */
QUEL_API int32_t GetIniEnv(const char* name, char* out);

QUEL_END_C

#endif
