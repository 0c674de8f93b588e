// The named entry points of the formula products: each is its product's row handed to the one
// mechanism of formula_framework.cpp. The macros only spell the names.
#include "products/formula/formula_products.h"

#include "frame/failure_reasons.h"
#include "frame/last_error.h"
#include "products/formula/formula_framework.h"

namespace qf = quel::formula;

// Computation, writer and exported function of a product read on one source raster.
#define QUEL_SINGLE_SOURCE_PRODUCT(Id, Settings, Compute, Production, Param)                      \
  int32_t Compute(void* source, const D_RECT* window, const char* outputPath,                     \
                  const char* driverName, QVRSDataType outputType, const char* paramFile,         \
                  const Settings* settings, CGDataBase* database) {                               \
    return qf::ComputeSingle(qf::Descriptor(qf::FormulaProduct::Id), source, window, outputPath,  \
                             driverName, outputType, paramFile, settings, database);              \
  }                                                                                               \
  void Write##Settings(const char* paramFile, const Settings* settings) {                         \
    try {                                                                                         \
      qf::WriteFormulaSettings(qf::Descriptor(qf::FormulaProduct::Id), paramFile, settings);      \
    } catch (...) {                                                                               \
    }                                                                                             \
  }                                                                                               \
  extern "C" QUEL_API int32_t Production(                                                         \
      void* source, const D_RECT* window, const char* outputPath, const char* driverName,         \
      QVRSDataType outputType, const char* paramFile, const Param* param, CGDataBase* database) { \
    return quel::GuardExport<int32_t>(0, -1, [&] {                                                \
      return qf::ProduceSingle(qf::Descriptor(qf::FormulaProduct::Id), source, window,            \
                               outputPath, driverName, outputType, paramFile, param, database);   \
    });                                                                                           \
  }

// Readers, with or without the output type that picks the formula key.
#define QUEL_READER_BY_TYPE(Id, Settings)                                                   \
  void Read##Settings(const char* paramFile, Settings* settings, QVRSDataType outputType) { \
    try {                                                                                   \
      qf::ReadFormulaSettings(qf::Descriptor(qf::FormulaProduct::Id), paramFile, settings,  \
                              outputType);                                                  \
    } catch (...) {                                                                         \
    }                                                                                       \
  }
// For rows whose formula key does not depend on the output type. FormulaKeyFor ignores the type
// for them, so QVRS_Unknown is only a filler; a ByOutputType row needs the macro above, or its key
// would be picked without the real type. An exception is swallowed as the function returns
// nothing, and values read before it stay in the settings.
#define QUEL_READER_FIXED_KEY(Id, Settings)                                                \
  void Read##Settings(const char* paramFile, Settings* settings) {                         \
    try {                                                                                  \
      qf::ReadFormulaSettings(qf::Descriptor(qf::FormulaProduct::Id), paramFile, settings, \
                              QVRS_Unknown);                                               \
    } catch (...) {                                                                        \
    }                                                                                      \
  }

// Each line makes three functions; the first gives ComputeNdvi, WriteNdviSettings and
// quelNdviProduction. The arguments must belong together: the public record is passed on as
// untyped memory and read at the offsets of the row that Id selects, so the compiler would not
// notice a record type of another product. The exported function runs under GuardExport and the
// writer swallows exceptions, while the Compute function lets them through to its caller. Names
// are given in full because some, such as ComputeCloudWater, do not follow from the Id.
QUEL_SINGLE_SOURCE_PRODUCT(Ndvi, NdviSettings, ComputeNdvi, quelNdviProduction, tagNdviParam)
QUEL_SINGLE_SOURCE_PRODUCT(Ndsi, NdsiSettings, ComputeNdsi, quelNdsiProduction, tagNdsiParam)
QUEL_SINGLE_SOURCE_PRODUCT(Ndwi, NdwiSettings, ComputeNdwi, quelNdwiProduction, tagNdwiParam)
QUEL_SINGLE_SOURCE_PRODUCT(Rvi, RviSettings, ComputeRvi, quelRviProduction, tagRviParam)
QUEL_SINGLE_SOURCE_PRODUCT(Evi, EviSettings, ComputeEvi, quelEviProduction, EviParam)
QUEL_SINGLE_SOURCE_PRODUCT(Vswi, VswiSettings, ComputeVswi, quelVswiProduction, VswiParam)
QUEL_SINGLE_SOURCE_PRODUCT(Lst, LstSettings, ComputeLst, quelLstProduction, LstParam)
QUEL_SINGLE_SOURCE_PRODUCT(Cloud, CloudSettings, ComputeCloudWater, quelCloudProduction, CloudParam)

QUEL_READER_BY_TYPE(Ndvi, NdviSettings)
QUEL_READER_BY_TYPE(Ndsi, NdsiSettings)
QUEL_READER_BY_TYPE(Ndwi, NdwiSettings)
QUEL_READER_FIXED_KEY(Rvi, RviSettings)
QUEL_READER_BY_TYPE(Evi, EviSettings)
QUEL_READER_BY_TYPE(Vswi, VswiSettings)
QUEL_READER_FIXED_KEY(Lst, LstSettings)
QUEL_READER_FIXED_KEY(Cloud, CloudSettings)
QUEL_READER_FIXED_KEY(Pti, PtiSettings)

// PTI reads fourteen rasters through the several-raster engine and has no window.
int32_t ComputePti(void** sources, const char* outputPath, const char* driverName,
                   QVRSDataType outputType, const char* paramFile, const PtiSettings* settings,
                   CGDataBase* database) {
  // The row is named directly, and ComputeMulti takes the band count from it, so the caller's
  // array has to offer a raster for each input of that row. Exceptions pass through from here;
  // only the exported function below is guarded.
  return qf::ComputeMulti(qf::kPti, sources, outputPath, driverName, outputType, paramFile,
                          settings, database);
}

// Written out by hand because the macro that makes the other writers also makes single-source
// functions, which do not fit this product. Null arguments or vectors of the wrong size write
// nothing, and like an exception they go unreported.
void WritePtiSettings(const char* paramFile, const PtiSettings* settings) {
  try {
    qf::WriteFormulaSettings(qf::kPti, paramFile, settings);
  } catch (...) {
  }
}

extern "C" QUEL_API int32_t quelPtiProduction(void** sources, const char* outputPath,
                                              const char* driverName, QVRSDataType outputType,
                                              const char* paramFile, const PtiParam* param,
                                              CGDataBase* database) {
  return quel::GuardExport<int32_t>(0, -1, [&] {
    // ComputeMulti does not look at these pointers, so they are refused here, before a parameter
    // file could be created for a run that cannot start.
    if (!sources || !outputPath || !driverName) {
      return quel::Failure(-1, quel::MissingArguments("source rasters, output path or driver name"));
    }
    // ApplyPublicRecord assigns to existing entries, so PtiSettings must come with the row's
    // number of bands and coefficients from its constructor; otherwise the copy would write past
    // the vectors.
    PtiSettings settings;
    if (param) qf::ApplyPublicRecord(qf::kPti, param, &settings);
    // A null record leaves band numbers and coefficients to the parameter file. With neither a
    // record nor a file, resolving the settings is refused and the call returns -1.
    return ComputePti(sources, outputPath, driverName, outputType, paramFile,
                      param ? &settings : nullptr, database);
  });
}
