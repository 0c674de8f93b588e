// The rows of the batch step table: what differs between the ten product steps.
#include "batch/batch_step.h"
#include "products/formula/formula_framework.h"
#include "products/formula/formula_products.h"
#include "products/native/lai.h"
#include "products/native/lst2.h"
#include "products/native/mask.h"
#include "quelRasterData.h"

namespace quel {

namespace {

// A computation called as its product's export would be with no window, no record and no
// database: the batch settings file is the parameter file.
template <auto Compute>
int32_t ComputeWithSettingsFile(const StepInputs& inputs, void* source,
                                const std::string& outputPath, QVRSDataType outputType) {
  return Compute(source, nullptr, outputPath.c_str(), inputs.driverName.c_str(), outputType,
                 inputs.settingsPath.c_str(), nullptr, nullptr);
}

int32_t StampRowsOf(void* context, void* cells, QVRSDataType type, int32_t firstRow, int32_t width,
                    int32_t rows) {
  return static_cast<RowStamps*>(context)->StampRows(cells, type, firstRow, width, rows) ? 0 : 1;
}

// A formula product with the mask's stamps put into each block by the engine's hook, when the
// mask's grid and the source's are north-up (the output is on the source's grid).
template <formula::FormulaProduct P>
int32_t ComputeStampedWithSettingsFile(const StepInputs& inputs, void* source,
                                       const std::string& outputPath, QVRSDataType outputType,
                                       void* mask, bool* stamped) {
  // The mask step would describe the product again with these codes; stamped while written, the
  // product's own description must say the same.
  constexpr ProductCodes codes = formula::Descriptor(P).codes;
  static_assert(codes.noData == kProductCodes.noData && codes.water == kProductCodes.water &&
                codes.cloud == kProductCodes.cloud);
  RowStamps stamps;
  *stamped = stamps.Open(source, mask, kBatchMaskCodes, kBatchMaskEnabled, 3) == 0 &&
             stamps.Separable();
  return formula::ComputeSingleHooked(formula::Descriptor(P), source, nullptr, outputPath.c_str(),
                                      inputs.driverName.c_str(), outputType,
                                      inputs.settingsPath.c_str(), nullptr, nullptr,
                                      *stamped ? StampRowsOf : nullptr, &stamps);
}

// The LAI output's own grid, once it exists, is what the stamps are mapped from.
struct LaiStamping {
  void* mask;
  bool* stamped;
  RowStamps stamps;

  static bool Open(void* context, void* output) {
    auto* self = static_cast<LaiStamping*>(context);
    *self->stamped = self->stamps.Open(output, self->mask, kBatchMaskCodes, kBatchMaskEnabled,
                                       3) == 0 &&
                     self->stamps.Separable();
    return *self->stamped;
  }
  static bool Stamp(void* context, double* values, int firstColumn, int firstRow, int width,
                    int rows) {
    return static_cast<LaiStamping*>(context)->stamps.StampWindow(values, firstColumn, firstRow,
                                                                  width, rows);
  }
};

// LAI also takes the look-up table and a land-cover raster, opened anew for each image; with a
// mask, its stamps go into each block as it is made, when the grids allow.
int32_t ComputeLai(const StepInputs& inputs, void* source, const std::string& outputPath,
                   QVRSDataType outputType, void* mask, bool* stamped) {
  void* landCover = inputs.landCoverPath.empty()
                        ? nullptr
                        : qvRSOpen(inputs.landCoverPath.c_str(), QVRS_ReadOnly, nullptr);
  LaiStamping stamping{mask, stamped, {}};
  const LaiBlockHook hook{&stamping, LaiStamping::Open, LaiStamping::Stamp};
  CquelLaiProcCls processor;
  const int32_t result = processor.ComputeLai(
      source, landCover, outputPath.c_str(), inputs.driverName.c_str(), outputType,
      inputs.lookUpTable.c_str(), inputs.settingsPath.c_str(), nullptr, nullptr,
      mask ? &hook : nullptr);
  if (landCover) qvRSClose(landCover);
  return result;
}

int32_t ComputeLaiStep(const StepInputs& inputs, void* source, const std::string& outputPath,
                       QVRSDataType outputType) {
  bool stamped = false;
  return ComputeLai(inputs, source, outputPath, outputType, nullptr, &stamped);
}

}  // namespace

const std::vector<BatchStepInfo>& BatchStepTable() {
  // flag, product, resolution key, resolutions, process section, masks, LAI inputs, mask slot,
  // tag, computation, computation with the mask's stamps
  static const std::vector<BatchStepInfo> table = {
      {1, "cloud", "Cloud Water Resolution", 1, "Cloud Water Out Type", false, false, true,
       "CLOUDWATER", ComputeWithSettingsFile<ComputeCloudWater>, nullptr},
      {2, "ndvi", "NDVI Resolution", 3, "NDVI Process Setting", true, false, false, "NDVI",
       ComputeWithSettingsFile<ComputeNdvi>,
       ComputeStampedWithSettingsFile<formula::FormulaProduct::Ndvi>},
      {3, "ndsi", "NDSI Resolution", 2, "NDSI Process Setting", true, false, false, "NDSI",
       ComputeWithSettingsFile<ComputeNdsi>,
       ComputeStampedWithSettingsFile<formula::FormulaProduct::Ndsi>},
      {4, "ndwi", "NDWI Resolution", 2, "NDWI Process Setting", true, false, false, "NDWI",
       ComputeWithSettingsFile<ComputeNdwi>,
       ComputeStampedWithSettingsFile<formula::FormulaProduct::Ndwi>},
      {5, "vswi", "VSWI Resolution", 1, "VSWI Process Setting", true, false, false, "VSWI",
       ComputeWithSettingsFile<ComputeVswi>,
       ComputeStampedWithSettingsFile<formula::FormulaProduct::Vswi>},
      {6, "evi", "EVI Resolution", 2, "EVI Process Setting", true, false, false, "EVI",
       ComputeWithSettingsFile<ComputeEvi>,
       ComputeStampedWithSettingsFile<formula::FormulaProduct::Evi>},
      {7, "lst", "LST Resolution", 1, "LST Process Setting", true, false, false, "LST1",
       ComputeWithSettingsFile<ComputeLst>,
       ComputeStampedWithSettingsFile<formula::FormulaProduct::Lst>},
      {8, "lst2", "LST2 Resolution", 1, "LST2 Process Setting", true, false, false, "LST2",
       ComputeWithSettingsFile<ComputeLst2>, nullptr},
      {9, "lai", "LAI Resolution", 3, "LAI Process Setting", true, true, false, "LAI",
       ComputeLaiStep, ComputeLai},
      {10, "rvi", "RVI Resolution", 3, "RVI Process Setting", true, false, false, "RVI",
       ComputeWithSettingsFile<ComputeRvi>,
       ComputeStampedWithSettingsFile<formula::FormulaProduct::Rvi>},
  };
  return table;
}

}  // namespace quel
