// The rows of the batch step table: what differs between the ten product steps.
#include "batch/batch_step.h"
#include "products/formula/formula_framework.h"
#include "products/formula/formula_products.h"
#include "products/native/lai.h"
#include "products/native/lst2.h"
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

// A formula product's computation with a block hook, called as ComputeWithSettingsFile calls it.
template <formula::FormulaProduct P>
int32_t ComputeStampedWithSettingsFile(const StepInputs& inputs, void* source,
                                       const std::string& outputPath, QVRSDataType outputType,
                                       QuelEngineBlockHook before, void* context) {
  // The mask step would describe the product again with these codes; stamped while written, the
  // product's own description must say the same.
  constexpr ProductCodes codes = formula::Descriptor(P).codes;
  static_assert(codes.noData == kProductCodes.noData && codes.water == kProductCodes.water &&
                codes.cloud == kProductCodes.cloud);
  return formula::ComputeSingleHooked(formula::Descriptor(P), source, nullptr, outputPath.c_str(),
                                      inputs.driverName.c_str(), outputType,
                                      inputs.settingsPath.c_str(), nullptr, nullptr, before,
                                      context);
}

// LAI also takes the look-up table and a land-cover raster, opened anew for each image.
int32_t ComputeLaiStep(const StepInputs& inputs, void* source, const std::string& outputPath,
                       QVRSDataType outputType) {
  void* landCover = inputs.landCoverPath.empty()
                        ? nullptr
                        : qvRSOpen(inputs.landCoverPath.c_str(), QVRS_ReadOnly, nullptr);
  CquelLaiProcCls processor;
  const int32_t result = processor.ComputeLai(
      source, landCover, outputPath.c_str(), inputs.driverName.c_str(), outputType,
      inputs.lookUpTable.c_str(), inputs.settingsPath.c_str(), nullptr, nullptr);
  if (landCover) qvRSClose(landCover);
  return result;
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
       ComputeLaiStep, nullptr},
      {10, "rvi", "RVI Resolution", 3, "RVI Process Setting", true, false, false, "RVI",
       ComputeWithSettingsFile<ComputeRvi>,
       ComputeStampedWithSettingsFile<formula::FormulaProduct::Rvi>},
  };
  return table;
}

}  // namespace quel
