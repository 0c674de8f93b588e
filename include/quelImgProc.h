/*
 * Image-processing library: the band-math engine and the point resampler.
 *
 * Formula language (case-insensitive): inputs I1..I14, numbers, + - * /, unary minus,
 * parentheses, = < > <= >= <>, AND, OR, IF(c, a, b), a<x<b read as a range,
 * ABS SQRT EXP LOG MIN MAX POW; blanks and tabs anywhere between tokens.
 * Every value is a double; the result is converted to the output type with rounding and
 * saturation, NaN giving 0 for integer types.
 */
#ifndef QUEL_IMG_PROC_H
#define QUEL_IMG_PROC_H

#include "quelTypes.h"

QUEL_BEGIN_C

/* Engine result codes other than 0. */
#define QUEL_ENGINE_BAD_ARGUMENT 1   /* null raster, path, driver or band list; bad count */
#define QUEL_ENGINE_PARSE_ERROR 2    /* empty or unparsable formula */
#define QUEL_ENGINE_BAD_INPUT 3      /* input index beyond the inputs, or a band the raster lacks */
#define QUEL_ENGINE_CREATE_FAILED 4  /* output driver unknown or output not creatable */
#define QUEL_ENGINE_IO_FAILED 5      /* a read or write failed */
#define QUEL_ENGINE_STOPPED 6        /* stop asked through the progress library */
#define QUEL_ENGINE_NO_MEMORY 7

/* One source raster. bands[k] is the band that token I(k+1) reads. window: null for the whole
   raster, else the output covers the window on the source grid. Returns 0 when the output was
   written in full and closed. */
QUEL_API int32_t quelSigleImgFormular(void* source, const int32_t* bands, int32_t count,
                                      const D_RECT* window, const char* formula,
                                      const char* title, const char* outputPath,
                                      QVRSDataType outputType, const char* driverName,
                                      CGDataBase* database);

/* Several source rasters: token I(k+1) reads band bands[k] of sources[k]. The output takes the
   grid of sources[0]; inputs on other grids are sampled (nearest) at the same map position, and
   read as NaN where they do not cover it. `text` is unused (may be null). */
QUEL_API int32_t quelMultiImgFormular(void** sources, const int32_t* bands, int32_t count,
                                      const char* formula, const char* title,
                                      const char* outputPath, QVRSDataType outputType,
                                      const char* driverName, char* text, CGDataBase* database);

/* Checks a formula for `count` inputs without touching any raster. Returns 0 when it parses;
   otherwise the engine code, the 0-based byte offset of the error in *errorOffset and a message
   in `message` (when not null). */
QUEL_API int32_t quelCheckFormula(const char* formula, int32_t count, int32_t* errorOffset,
                                  char* message, int32_t messageSize);

QUEL_END_C

#ifdef __cplusplus
#include <memory>

/* Point resampler over chosen bands of one raster (nearest neighbour). */
class QUEL_API CImgResample {
 public:
  CImgResample();
  ~CImgResample();
  CImgResample(const CImgResample&) = delete;
  CImgResample& operator=(const CImgResample&) = delete;

  /* method 0 is nearest neighbour; bands are 1-based. */
  bool InitResamplePara(void* dataset, int method, const int* bands, int bandCount);
  /* Samples the point at fractional (column, row); a point outside the raster gives
     `outsideValue` for every band (`nullValue` replaces the dataset's no-data samples).
     Returns false when outside or not initialised. */
  bool ReSamplePointForSelBands(double column, double row, double outsideValue, double nullValue,
                                double* values);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
#endif

#endif
