// Internal entry points of the formula products: the computations the batch steps call with
// the batch settings file as parameter file, and the readers and writers of the parameter file.
// Each computation returns 0 on success, -1 for bad arguments or a failed band check, else the
// band-math engine's code. None of them throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/band_entry.h"
#include "products/formula/formula_table.h"
#include "quelModisProduction.h"

namespace quel::formula {

using FormulaBandEntry = quel::BandEntry;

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

FormulaSettings FreshSettings(const ProductDef& def);

// A product's own settings type, made with the product's fresh values.
template <FormulaProduct P>
struct FormulaProductSettings : FormulaSettings {
  FormulaProductSettings() : FormulaSettings(FreshSettings(Descriptor(P))) {}
};

// The signatures shared by the products, as function types.
// Computation: (source, window or null, output path, driver, output type, parameter file or
// null, settings or null, database or null). Only the band numbers and coefficients of a given
// settings record are used; everything else comes from the file or the fresh values.
template <class Settings>
using SingleSourceComputation = int32_t(void* source, const D_RECT* window, const char* outputPath,
                                        const char* driverName, QVRSDataType outputType,
                                        const char* paramFile, const Settings* settings,
                                        CGDataBase* database);
// Readers fill a record from the file (absent numbers keep the record's values, absent texts
// read empty). Those that take an output type read the formula from "StretchMethod" for types
// 1, 2 and 4 and from "StretchMethod2" otherwise; the others always read their one formula key.
template <class Settings>
using ReaderByOutputType = void(const char* paramFile, Settings* settings, QVRSDataType outputType);
template <class Settings>
using Reader = void(const char* paramFile, Settings* settings);
// Writers store every key but "StretchMethod2". Readers and writers ignore a null record.
template <class Settings>
using Writer = void(const char* paramFile, const Settings* settings);

}  // namespace quel::formula

using NdviSettings = quel::formula::FormulaProductSettings<quel::formula::FormulaProduct::Ndvi>;
using NdsiSettings = quel::formula::FormulaProductSettings<quel::formula::FormulaProduct::Ndsi>;
using NdwiSettings = quel::formula::FormulaProductSettings<quel::formula::FormulaProduct::Ndwi>;
using RviSettings = quel::formula::FormulaProductSettings<quel::formula::FormulaProduct::Rvi>;
using EviSettings = quel::formula::FormulaProductSettings<quel::formula::FormulaProduct::Evi>;
using VswiSettings = quel::formula::FormulaProductSettings<quel::formula::FormulaProduct::Vswi>;
using LstSettings = quel::formula::FormulaProductSettings<quel::formula::FormulaProduct::Lst>;
using CloudSettings = quel::formula::FormulaProductSettings<quel::formula::FormulaProduct::Cloud>;
using PtiSettings = quel::formula::FormulaProductSettings<quel::formula::FormulaProduct::Pti>;

quel::formula::SingleSourceComputation<NdviSettings> ComputeNdvi;
quel::formula::ReaderByOutputType<NdviSettings> ReadNdviSettings;
quel::formula::Writer<NdviSettings> WriteNdviSettings;

quel::formula::SingleSourceComputation<NdsiSettings> ComputeNdsi;
quel::formula::ReaderByOutputType<NdsiSettings> ReadNdsiSettings;
quel::formula::Writer<NdsiSettings> WriteNdsiSettings;

quel::formula::SingleSourceComputation<NdwiSettings> ComputeNdwi;
quel::formula::ReaderByOutputType<NdwiSettings> ReadNdwiSettings;
quel::formula::Writer<NdwiSettings> WriteNdwiSettings;

quel::formula::SingleSourceComputation<RviSettings> ComputeRvi;
quel::formula::Reader<RviSettings> ReadRviSettings;
quel::formula::Writer<RviSettings> WriteRviSettings;

quel::formula::SingleSourceComputation<EviSettings> ComputeEvi;
quel::formula::ReaderByOutputType<EviSettings> ReadEviSettings;
quel::formula::Writer<EviSettings> WriteEviSettings;

quel::formula::SingleSourceComputation<VswiSettings> ComputeVswi;
quel::formula::ReaderByOutputType<VswiSettings> ReadVswiSettings;
quel::formula::Writer<VswiSettings> WriteVswiSettings;

quel::formula::SingleSourceComputation<LstSettings> ComputeLst;
quel::formula::Reader<LstSettings> ReadLstSettings;
quel::formula::Writer<LstSettings> WriteLstSettings;

// The window is ignored: the whole source raster is classified.
quel::formula::SingleSourceComputation<CloudSettings> ComputeCloudWater;
quel::formula::Reader<CloudSettings> ReadCloudSettings;
quel::formula::Writer<CloudSettings> WriteCloudSettings;

// sources: fourteen raster handles, one per input; no window and no band check.
int32_t ComputePti(void** sources, const char* outputPath, const char* driverName,
                   QVRSDataType outputType, const char* paramFile, const PtiSettings* settings,
                   CGDataBase* database);
quel::formula::Reader<PtiSettings> ReadPtiSettings;
quel::formula::Writer<PtiSettings> WritePtiSettings;
