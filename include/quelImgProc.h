/*
 * Image-processing library: the band-math engine and the point resampler.
 *
 * Formula language (case-insensitive): inputs I1..I14 (I10 is input 10), numbers (12, 0.5,
 * 1e3), + - * / with the usual precedence, unary minus, parentheses, = < > <= >= <>, AND, OR
 * (AND binds tighter), IF(c, a, b), ABS SQRT EXP LOG POW, MIN and MAX of two or more values
 * (a NaN operand is ignored);
 * blanks, tabs and line breaks anywhere between tokens.
 * A chain of comparisons is a range: a<x<b is (a<x) AND (x<b), a>x>b likewise; a parenthesised
 * comparison is an ordinary operand, so (a<x)<b compares the truth value 1 or 0 with b.
 * Every value is a double. Comparisons and logic give 1 or 0; a condition is true when it is
 * non-zero and not NaN; = compares exactly; division by zero follows IEEE (1/0 is +inf, 0/0 NaN).
 * The result is converted to the output type with rounding and saturation (+inf gives 255 in
 * Byte), NaN giving 0 for integer types.
 */
#ifndef QUEL_IMG_PROC_H
#define QUEL_IMG_PROC_H

#include "quelTypes.h"

QUEL_BEGIN_C

/* Engine result codes other than 0. */
#define QUEL_ENGINE_BAD_ARGUMENT 1   /* null raster, path, driver or band list; bad output type;
                                        window outside the raster */
#define QUEL_ENGINE_PARSE_ERROR 2    /* empty or unparsable formula */
#define QUEL_ENGINE_BAD_INPUT 3      /* count outside 1..14, input index beyond the inputs, or a
                                        band the raster lacks */
#define QUEL_ENGINE_CREATE_FAILED 4  /* output driver unknown or output not creatable */
#define QUEL_ENGINE_IO_FAILED 5      /* a read or write failed */
#define QUEL_ENGINE_STOPPED 6        /* stop asked through the progress library */
#define QUEL_ENGINE_NO_MEMORY 7

/* Why the last failed engine call of this thread failed: the parse error with its byte offset
   and the formula, the input and band that are missing with the raster's band count, the output
   that cannot be created or written with the raster library's reason, a stop. "" after a call
   that succeeded. Valid until the thread's next engine call. */
QUEL_API const char* quelGetEngineLastErrorMsg(void);

/* One source raster. bands[k] is the band that token I(k+1) reads; every listed band must exist,
   and only the bands the formula names are read. window: null for the whole raster, else the
   output covers the source cells the window touches (clipped to the raster) and is georeferenced
   as that part of the source. Every check is made before the output is created. Returns 0 when
   the output was written in full and closed; after a stop or a failed write the output is closed
   and kept. */
QUEL_API int32_t quelSigleImgFormular(void* source, const int32_t* bands, int32_t count,
                                      const D_RECT* window, const char* formula,
                                      const char* title, const char* outputPath,
                                      QVRSDataType outputType, const char* driverName,
                                      CGDataBase* database);

/* Several source rasters, one per input: token I(k+1) reads band bands[k] of sources[k] (the same
   handle may stand for several inputs). The output takes the grid of sources[0]. An input whose
   raster has the size and geotransform of sources[0] is read cell for cell; any other is sampled
   at the map position of each output cell's centre, taking the cell that holds it, and reads as
   NaN where its raster does not cover that position. `text` is unused (may be null). */
QUEL_API int32_t quelMultiImgFormular(void** sources, const int32_t* bands, int32_t count,
                                      const char* formula, const char* title,
                                      const char* outputPath, QVRSDataType outputType,
                                      const char* driverName, char* text, CGDataBase* database);

/* Called with each block of the output just before it is written: `cells` holds `rows` whole rows
   of `width` cells of `type` starting at output row `firstRow`, row after row; blocks come in row
   order, on the calling thread. The hook may change the cells (they are written as it leaves
   them); a non-zero return fails the run (QUEL_ENGINE_IO_FAILED) with the output kept. */
typedef int32_t (*QuelEngineBlockHook)(void* context, void* cells, QVRSDataType type,
                                       int32_t firstRow, int32_t width, int32_t rows);

/* quelSigleImgFormular and quelMultiImgFormular with a block hook (null: none). */
QUEL_API int32_t quelSigleImgFormularHooked(void* source, const int32_t* bands, int32_t count,
                                            const D_RECT* window, const char* formula,
                                            const char* title, const char* outputPath,
                                            QVRSDataType outputType, const char* driverName,
                                            CGDataBase* database, QuelEngineBlockHook hook,
                                            void* context);
QUEL_API int32_t quelMultiImgFormularHooked(void** sources, const int32_t* bands, int32_t count,
                                            const char* formula, const char* title,
                                            const char* outputPath, QVRSDataType outputType,
                                            const char* driverName, CGDataBase* database,
                                            QuelEngineBlockHook hook, void* context);

/* Checks a formula for `count` inputs without touching any raster. Returns 0 when it parses;
   otherwise the engine code, the 0-based byte offset of the error in *errorOffset and a message
   in `message` (when not null). */
QUEL_API int32_t quelCheckFormula(const char* formula, int32_t count, int32_t* errorOffset,
                                  char* message, int32_t messageSize);

/* The formula over values held in memory: token I(k+1) reads inputs[k], `cells` doubles each;
   the result is converted to `outputType` as a raster run converts it and written to `output`
   (cells samples of that type). Returns 0, or the engine code with the reason in
   quelGetEngineLastErrorMsg; QUEL_ENGINE_STOPPED after a stop request (output incomplete). */
QUEL_API int32_t quelEvaluateFormula(const char* formula, int32_t count,
                                     const double* const* inputs, int64_t cells,
                                     QVRSDataType outputType, void* output);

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

  /* method 0 (nearest) is the only one; bands are 1-based and must exist. The dataset stays the
     caller's and must outlive the resampler; it is read in row strips, never whole. */
  bool InitResamplePara(void* dataset, int method, const int* bands, int bandCount);
  /* Samples the point at fractional (column, row): a point in [c, c+1) x [r, r+1) takes cell
     (c, r). A point outside [0, width) x [0, height), or a failed read, gives `outsideValue` for
     every band and returns false. `nullValue` is accepted and not used: samples are returned as
     stored. Returns false when not initialised. */
  bool ReSamplePointForSelBands(double column, double row, double outsideValue, double nullValue,
                                double* values);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
#endif

#endif
