// What a batch files is what each product's own export makes: for every row of the step table,
// the filed product equals, value for value in every band, the export's product made from the
// same gridded image and masked the same way (by the cloud and water product, where the row's
// settings turn masking on).
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "batch/gridded_granule.h"
#include "quelModisProduction.h"
#include "quelRasterData.h"
#include "quelSettings.h"
#include "quelSystem.h"

namespace {

using batch_test::CompareRasters;
using batch_test::ReadRaster;

struct ExportInputs {
  std::string settings;
  std::string lookUpTable;
  std::string landCover;
};

using DirectProduct = int32_t (*)(void* source, const std::string& output, QVRSDataType type,
                                  const ExportInputs& inputs);

// The export as a caller uses it with the batch settings as its parameter file: no window, no
// record, no database.
template <auto Export>
int32_t ByExport(void* source, const std::string& output, QVRSDataType type,
                 const ExportInputs& inputs) {
  return Export(source, nullptr, output.c_str(), "GTiff", type, inputs.settings.c_str(), nullptr,
                nullptr);
}

int32_t LaiByExport(void* source, const std::string& output, QVRSDataType type,
                    const ExportInputs& inputs) {
  void* landCover = qvRSOpen(inputs.landCover.c_str(), QVRS_ReadOnly, nullptr);
  EXPECT_NE(landCover, nullptr) << inputs.landCover;
  const int32_t code =
      quelLaiProduction(source, landCover, output.c_str(), "GTiff", type,
                        inputs.lookUpTable.c_str(), inputs.settings.c_str(), nullptr, nullptr);
  if (landCover) qvRSClose(landCover);
  return code;
}

struct ProductRow {
  int flagIndex;
  const char* tag;             // of the filed folder and the product names
  const char* processSection;  // holds OutType and, unless it is the cloud row, MaskCloudWater
  std::vector<std::string> resolutions;  // what the settings' resolution key selects
  DirectProduct make;
};

const ProductRow kRows[] = {
    {1, "CLOUDWATER", "Cloud Water Out Type", {"1KM"}, ByExport<quelCloudProduction>},
    {2, "NDVI", "NDVI Process Setting", {"1KM", "HKM", "QKM"}, ByExport<quelNdviProduction>},
    {3, "NDSI", "NDSI Process Setting", {"1KM", "HKM"}, ByExport<quelNdsiProduction>},
    {4, "NDWI", "NDWI Process Setting", {"1KM", "HKM"}, ByExport<quelNdwiProduction>},
    {5, "VSWI", "VSWI Process Setting", {"1KM"}, ByExport<quelVswiProduction>},
    {6, "EVI", "EVI Process Setting", {"1KM", "HKM"}, ByExport<quelEviProduction>},
    {7, "LST1", "LST Process Setting", {"1KM"}, ByExport<quelLstProduction>},
    {8, "LST2", "LST2 Process Setting", {"1KM"}, ByExport<quelLst2Production>},
    {9, "LAI", "LAI Process Setting", {"1KM", "HKM", "QKM"}, LaiByExport},
    {10, "RVI", "RVI Process Setting", {"1KM", "HKM", "QKM"}, ByExport<quelRviProduction>},
};

const int32_t kMaskCodes[3] = {QUEL_CLOUD, QUEL_WATER, QUEL_NO_DATA};
const int32_t kMaskEnabled[3] = {1, 1, 1};

// Makes a product with its export into `output`, masked by `mask` when that is given.
// Returns the product's values before masking.
batch_test::RasterValues MakeDirectly(const ProductRow& row, const std::string& source,
                                      const std::string& output, QVRSDataType type,
                                      const ExportInputs& inputs, const std::string& mask) {
  void* image = qvRSOpen(source.c_str(), QVRS_ReadOnly, nullptr);
  EXPECT_NE(image, nullptr) << source;
  EXPECT_EQ(row.make(image, output, type, inputs), 0) << output;
  if (image) qvRSClose(image);
  batch_test::RasterValues unmasked = ReadRaster(output);
  if (!mask.empty()) {
    void* product = qvRSOpen(output.c_str(), QVRS_Update, nullptr);
    void* maskRaster = qvRSOpen(mask.c_str(), QVRS_ReadOnly, nullptr);
    EXPECT_NE(product, nullptr) << output;
    EXPECT_NE(maskRaster, nullptr) << mask;
    EXPECT_EQ(quelMaskByV7x(product, maskRaster, kMaskCodes, kMaskEnabled, 3), 0) << output;
    if (maskRaster) qvRSClose(maskRaster);
    if (product) qvRSClose(product);
  }
  return unmasked;
}

class BatchProductsTest : public batch_test::GriddedGranuleTest {};

TEST_F(BatchProductsTest, EveryFiledProductEqualsItsExportsProductMaskedTheSameWay) {
  int32_t flags[QUEL_BATCH_FLAG_COUNT] = {0};  // no gridding: the images are gridded already
  for (const ProductRow& row : kRows) flags[row.flagIndex] = 1;
  const std::string filed = dir_.file("out");
  const quel::BatchReport report = RunBatchInto(filed, flags);
  ASSERT_EQ(report.result, 0);
  ASSERT_EQ(report.steps.size(), std::size(kRows));
  for (const quel::BatchStepRun& run : report.steps) {
    // Each gridded image is followed by its band table; the step's result is its last image's.
    EXPECT_EQ(run.report.result, 0) << run.step->product;
  }

  CIni settings;
  settings.SetPathName(Settings().c_str());
  const ExportInputs inputs{Settings(), LookUpTable(), LandCover()};
  const std::string reference = dir_.file("reference/");
  ASSERT_TRUE(quel::MakeFolders(reference));
  // The reference mask is the cloud export's own product, not the batch's.
  const std::string cloudMask = reference + ProductName("CLOUDWATER", "1KM");

  for (const ProductRow& row : kRows) {
    SCOPED_TRACE(row.tag);
    const auto type = static_cast<QVRSDataType>(settings.GetInt(row.processSection, "OutType", 1));
    const bool masked =
        row.flagIndex != 1 && settings.GetString(row.processSection, "MaskCloudWater") == "1";
    EXPECT_EQ(quel::FindFiles(filed + "/" + row.tag, "*.tif").size(), row.resolutions.size());
    for (const std::string& resolution : row.resolutions) {
      SCOPED_TRACE(resolution);
      const std::string name = ProductName(row.tag, resolution);
      const batch_test::RasterValues unmasked =
          MakeDirectly(row, GriddedImage(resolution), reference + name, type, inputs,
                       masked ? cloudMask : std::string());
      const batch_test::RasterValues expected = ReadRaster(reference + name);
      if (masked) {
        // The mask covers cloud, water and no data in every product: masking shows.
        EXPECT_NE(CompareRasters(unmasked, expected), "") << "masking changed nothing";
      }
      EXPECT_EQ(CompareRasters(expected, ReadRaster(filed + "/" + row.tag + "/" + name)), "");
    }
  }
}

}  // namespace
