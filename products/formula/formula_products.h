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

namespace quel::formula {
FormulaSettings FreshSettings(const ProductDef& def);
}

// A product's own settings type, made with the product's fresh values.
template <quel::formula::FormulaProduct P>
struct FormulaProductSettings : FormulaSettings {
  FormulaProductSettings()
      : FormulaSettings(quel::formula::FreshSettings(quel::formula::Descriptor(P))) {}
};

using NdviSettings = FormulaProductSettings<quel::formula::FormulaProduct::Ndvi>;
using NdsiSettings = FormulaProductSettings<quel::formula::FormulaProduct::Ndsi>;
using NdwiSettings = FormulaProductSettings<quel::formula::FormulaProduct::Ndwi>;
using RviSettings = FormulaProductSettings<quel::formula::FormulaProduct::Rvi>;
using EviSettings = FormulaProductSettings<quel::formula::FormulaProduct::Evi>;
using VswiSettings = FormulaProductSettings<quel::formula::FormulaProduct::Vswi>;
using LstSettings = FormulaProductSettings<quel::formula::FormulaProduct::Lst>;
using CloudSettings = FormulaProductSettings<quel::formula::FormulaProduct::Cloud>;
using PtiSettings = FormulaProductSettings<quel::formula::FormulaProduct::Pti>;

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

SingleSourceComputation<NdviSettings> ComputeNdvi;
ReaderByOutputType<NdviSettings> ReadNdviSettings;
Writer<NdviSettings> WriteNdviSettings;

SingleSourceComputation<NdsiSettings> ComputeNdsi;
ReaderByOutputType<NdsiSettings> ReadNdsiSettings;
Writer<NdsiSettings> WriteNdsiSettings;

SingleSourceComputation<NdwiSettings> ComputeNdwi;
ReaderByOutputType<NdwiSettings> ReadNdwiSettings;
Writer<NdwiSettings> WriteNdwiSettings;

SingleSourceComputation<RviSettings> ComputeRvi;
Reader<RviSettings> ReadRviSettings;
Writer<RviSettings> WriteRviSettings;

SingleSourceComputation<EviSettings> ComputeEvi;
ReaderByOutputType<EviSettings> ReadEviSettings;
Writer<EviSettings> WriteEviSettings;

SingleSourceComputation<VswiSettings> ComputeVswi;
ReaderByOutputType<VswiSettings> ReadVswiSettings;
Writer<VswiSettings> WriteVswiSettings;

SingleSourceComputation<LstSettings> ComputeLst;
Reader<LstSettings> ReadLstSettings;
Writer<LstSettings> WriteLstSettings;

// The window is ignored: the whole source raster is classified.
SingleSourceComputation<CloudSettings> ComputeCloudWater;
Reader<CloudSettings> ReadCloudSettings;
Writer<CloudSettings> WriteCloudSettings;

// sources: fourteen raster handles, one per input; no window and no band check.
int32_t ComputePti(void** sources, const char* outputPath, const char* driverName,
                   QVRSDataType outputType, const char* paramFile, const PtiSettings* settings,
                   CGDataBase* database);
Reader<PtiSettings> ReadPtiSettings;
Writer<PtiSettings> WritePtiSettings;
