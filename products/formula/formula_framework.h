// The one mechanism behind every formula product, driven by a row of formula_table.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/settings_resolver.h"
#include "products/formula/formula_products.h"
#include "products/formula/formula_table.h"
#include "quelImgProc.h"

namespace quel::formula {

// The formula key the reader uses for an output type.
const char* FormulaKeyFor(const ProductDef& def, QVRSDataType outputType);

void ReadFormulaSettings(const ProductDef& def, const char* paramFile, FormulaSettings* settings,
                         QVRSDataType outputType);
void WriteFormulaSettings(const ProductDef& def, const char* paramFile,
                          const FormulaSettings* settings);

// Every formula product: an existing parameter file is read, a missing one created with the
// fresh values; a caller's record overrides band numbers and coefficients, never scales,
// offsets, SetNullValue, MaskCloudWater or the formula.
inline constexpr quel::SettingsRule kFormulaSettingsRule{
    quel::ParamFileUse::ReadOrCreate, quel::WithoutEither::Refuse,
    quel::kRecordBandNumbers | quel::kRecordCoefficients};

// The settings a computation works with, resolved by kFormulaSettingsRule. False when neither
// a record nor a parameter file is given.
bool ResolveSettings(const ProductDef& def, const char* paramFile, const FormulaSettings* record,
                     QVRSDataType outputType, FormulaSettings* settings);

// What a computation with this parameter file and no record would work with, writing nothing:
// the file's values when it exists, else the fresh values. For the command-line front end,
// which lays its options over these values to form the public record it passes.
QUEL_API FormulaSettings PreviewFormulaSettings(const ProductDef& def, const char* paramFile,
                                                QVRSDataType outputType);

// Copies the band numbers and coefficients of a product's public record into `settings`.
void ApplyPublicRecord(const ProductDef& def, const void* param, FormulaSettings* settings);

// "" when the source has at least as many bands as the product has inputs and every band number
// lies between 1 and that count; otherwise which band is missing and how many the raster has.
std::string MissingBand(const ProductDef& def, const FormulaSettings& settings, int bandCount);

// The reason of a failed engine call, taken from the engine; a parse error of a formula read from
// a parameter file names the key and section it came from.
std::string EngineFailure(const ProductDef& def, const char* paramFile, QVRSDataType outputType,
                          int32_t code);

// "(%f)" of a value: six decimals and a point whatever the locale.
std::string FormulaNumber(double value);
// Replaces every occurrence of `token` (a plain substring search).
void ReplaceAll(std::string* text, std::string_view token, std::string_view replacement);

// What the engine is handed: input band numbers in input order and the filled-in formula.
struct FormulaRun {
  std::vector<int32_t> bands;
  std::string formula;
};
FormulaRun PrepareFormulaRun(const ProductDef& def, const FormulaSettings& settings);

// The computations. A null record means "no record"; the record's vectors must have the
// product's sizes (records made by the product's settings type do). A failure records its
// reason as the thread's last error (frame/last_error.h).
int32_t ComputeSingle(const ProductDef& def, void* source, const D_RECT* window,
                      const char* outputPath, const char* driverName, QVRSDataType outputType,
                      const char* paramFile, const FormulaSettings* record, CGDataBase* database);
// ComputeSingle with `before` called on each block ahead of the statistics and the write (see
// QuelEngineBlockHook): what it changes in the cells is what the product holds and describes.
int32_t ComputeSingleHooked(const ProductDef& def, void* source, const D_RECT* window,
                            const char* outputPath, const char* driverName,
                            QVRSDataType outputType, const char* paramFile,
                            const FormulaSettings* record, CGDataBase* database,
                            QuelEngineBlockHook before, void* context);
int32_t ComputeMulti(const ProductDef& def, void** sources, const char* outputPath,
                     const char* driverName, QVRSDataType outputType, const char* paramFile,
                     const FormulaSettings* record, CGDataBase* database);

// The exported functions' work: a fresh record with the public record's values, when one is
// given, then the computation.
int32_t ProduceSingle(const ProductDef& def, void* source, const D_RECT* window,
                      const char* outputPath, const char* driverName, QVRSDataType outputType,
                      const char* paramFile, const void* param, CGDataBase* database);

}  // namespace quel::formula
