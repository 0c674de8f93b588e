// Internal entry points of the formula products: the computations the batch steps call with
// the batch settings file as parameter file, and the readers and writers of the parameter file.
// Each computation returns 0 on success, -1 for bad arguments or a failed band check, else the
// band-math engine's code. None of them throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "products/formula/formula_table.h"
#include "quelModisProduction.h"

struct FormulaBandEntry {
  int32_t BandNo;
  double Scale;
  double Offset;
};

// The settings of one formula product in file order: band entries, coefficients, then
// SetNullValue, MaskCloudWater and the formula text (the cloud product has no process section
// and leaves SetNullValue and MaskCloudWater unused).
struct FormulaSettings {
  std::vector<FormulaBandEntry> Bands;
  std::vector<double> Coefficients;
  int32_t SetNullValue = 0;
  std::string MaskCloudWater;
  std::string Formula;
};

namespace quelformula {
FormulaSettings FreshSettings(const ProductDef& def);
}

// A product's own settings type, made with the product's fresh values.
template <quelformula::FormulaProduct P>
struct FormulaProductSettings : FormulaSettings {
  FormulaProductSettings() : FormulaSettings(quelformula::FreshSettings(quelformula::Descriptor(P))) {}
};

using NdviSettings = FormulaProductSettings<quelformula::FormulaProduct::Ndvi>;
using NdsiSettings = FormulaProductSettings<quelformula::FormulaProduct::Ndsi>;
using NdwiSettings = FormulaProductSettings<quelformula::FormulaProduct::Ndwi>;
using RviSettings = FormulaProductSettings<quelformula::FormulaProduct::Rvi>;
using EviSettings = FormulaProductSettings<quelformula::FormulaProduct::Evi>;
using VswiSettings = FormulaProductSettings<quelformula::FormulaProduct::Vswi>;
using LstSettings = FormulaProductSettings<quelformula::FormulaProduct::Lst>;
using CloudSettings = FormulaProductSettings<quelformula::FormulaProduct::Cloud>;
using PtiSettings = FormulaProductSettings<quelformula::FormulaProduct::Pti>;

// Computations: (source, window or null, output path, driver, output type, parameter file or
// null, settings or null, database or null). Only the band numbers and coefficients of a given
// settings record are used; everything else comes from the file or the fresh values.
int32_t ComputeNdvi(void* source, const D_RECT* window, const char* outputPath,
                    const char* driverName, QVRSDataType outputType, const char* paramFile,
                    const NdviSettings* settings, CGDataBase* database);
int32_t ComputeNdsi(void* source, const D_RECT* window, const char* outputPath,
                    const char* driverName, QVRSDataType outputType, const char* paramFile,
                    const NdsiSettings* settings, CGDataBase* database);
int32_t ComputeNdwi(void* source, const D_RECT* window, const char* outputPath,
                    const char* driverName, QVRSDataType outputType, const char* paramFile,
                    const NdwiSettings* settings, CGDataBase* database);
int32_t ComputeRvi(void* source, const D_RECT* window, const char* outputPath,
                   const char* driverName, QVRSDataType outputType, const char* paramFile,
                   const RviSettings* settings, CGDataBase* database);
int32_t ComputeEvi(void* source, const D_RECT* window, const char* outputPath,
                   const char* driverName, QVRSDataType outputType, const char* paramFile,
                   const EviSettings* settings, CGDataBase* database);
int32_t ComputeVswi(void* source, const D_RECT* window, const char* outputPath,
                    const char* driverName, QVRSDataType outputType, const char* paramFile,
                    const VswiSettings* settings, CGDataBase* database);
int32_t ComputeLst(void* source, const D_RECT* window, const char* outputPath,
                   const char* driverName, QVRSDataType outputType, const char* paramFile,
                   const LstSettings* settings, CGDataBase* database);
// The window is ignored: the whole source raster is classified.
int32_t ComputeCloudWater(void* source, const D_RECT* window, const char* outputPath,
                          const char* driverName, QVRSDataType outputType, const char* paramFile,
                          const CloudSettings* settings, CGDataBase* database);
// sources: fourteen raster handles, one per input. No band check.
int32_t ComputePti(void** sources, const char* outputPath, const char* driverName,
                   QVRSDataType outputType, const char* paramFile, const PtiSettings* settings,
                   CGDataBase* database);

// Readers fill a record from the file (absent numbers keep the record's values, absent texts
// read empty); writers store every key but "StretchMethod2". Both do nothing for a null record.
// Readers that take an output type read the formula from "StretchMethod" for types 1, 2 and 4
// and from "StretchMethod2" otherwise; the others always read their one formula key.
void ReadNdviSettings(const char* paramFile, NdviSettings* settings, QVRSDataType outputType);
void ReadNdsiSettings(const char* paramFile, NdsiSettings* settings, QVRSDataType outputType);
void ReadNdwiSettings(const char* paramFile, NdwiSettings* settings, QVRSDataType outputType);
void ReadRviSettings(const char* paramFile, RviSettings* settings);
void ReadEviSettings(const char* paramFile, EviSettings* settings, QVRSDataType outputType);
void ReadVswiSettings(const char* paramFile, VswiSettings* settings, QVRSDataType outputType);
void ReadLstSettings(const char* paramFile, LstSettings* settings);
void ReadCloudSettings(const char* paramFile, CloudSettings* settings);
void ReadPtiSettings(const char* paramFile, PtiSettings* settings);

void WriteNdviSettings(const char* paramFile, const NdviSettings* settings);
void WriteNdsiSettings(const char* paramFile, const NdsiSettings* settings);
void WriteNdwiSettings(const char* paramFile, const NdwiSettings* settings);
void WriteRviSettings(const char* paramFile, const RviSettings* settings);
void WriteEviSettings(const char* paramFile, const EviSettings* settings);
void WriteVswiSettings(const char* paramFile, const VswiSettings* settings);
void WriteLstSettings(const char* paramFile, const LstSettings* settings);
void WriteCloudSettings(const char* paramFile, const CloudSettings* settings);
void WritePtiSettings(const char* paramFile, const PtiSettings* settings);
