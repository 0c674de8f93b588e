// One batch product step: the same algorithm for every product, driven by its row of the step
// table (resolution key, process section, tag, computation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quelModisProduction.h"
#include "quelTypes.h"

namespace quel {

// What a step's computation needs beside the image: the batch's driver and settings file, and
// the LAI inputs (look-up table, land-cover path) where the row uses them.
struct StepInputs {
  std::string driverName;
  std::string settingsPath;
  std::string lookUpTable;
  std::string landCoverPath;
};

using StepComputation = int32_t (*)(const StepInputs& inputs, void* source,
                                    const std::string& outputPath, QVRSDataType outputType);
// The same with the mask's stamps put into each block of the output as it is made, the cells
// the mask step would stamp afterwards, so the product is not read and written a second time.
// `*stamped` says whether they were (grids that are not north-up are masked afterwards).
using StampedComputation = int32_t (*)(const StepInputs& inputs, void* source,
                                       const std::string& outputPath, QVRSDataType outputType,
                                       void* mask, bool* stamped);

// The mask codes a batch stamps into its products: cloud, water and no data, all enabled.
inline constexpr int32_t kBatchMaskCodes[3] = {QUEL_CLOUD, QUEL_WATER, QUEL_NO_DATA};
inline constexpr int32_t kBatchMaskEnabled[3] = {1, 1, 1};

struct BatchStepInfo {
  int flagIndex;                // index in the batch flags
  const char* product;          // display name
  const char* resolutionKey;    // key in "Work Flow Process Resolution"
  int resolutionCount;          // 1: 1KM only, 2: 1KM and HKM, 3: all three
  const char* processSection;   // holds "MaskCloudWater" and "OutType"
  bool masks;                   // false for the cloud and water row, which never masks
  bool needsLaiInputs;          // the LAI row: look-up table and land cover
  bool fillsMaskSlot;           // the cloud and water row: its outputs become the mask
  const char* tag;              // replaces "PRJ" in output names
  StepComputation compute;
  StampedComputation computeStamped;  // null: masked afterwards
};

// Rows for flags 1..10, in flag order.
const std::vector<BatchStepInfo>& BatchStepTable();
// The row of a flag index (1..10), or null.
const BatchStepInfo* FindBatchStep(int flagIndex);

// Why a listed entry is not worked on; None for an image.
enum class StepSkip {
  None,
  BandTable,  // the text table of layers that gridding writes beside each image
};

// One listed entry of a step: an image it worked on, or an entry it skipped (never opened, no
// output, not a failure; its codes mean nothing).
struct StepImageResult {
  std::string source;
  std::string output;
  StepSkip skipped = StepSkip::None;
  int32_t computeCode = -1;
  bool masked = false;
  int32_t code = -1;  // the image's final code (masking included)
  std::string message;  // the library's reason when code is not 0
};

struct StepReport {
  int32_t result = -1;  // the code of the last image (skipped entries aside), or the step's own
                        // failure code
  std::string message;  // why the step failed before its first image; "" otherwise
  std::vector<StepImageResult> images;  // every listed entry, in listing order
};

// Called after each listed entry, so a front end can show progress; may be null.
using StepImageObserver = void (*)(void* context, const BatchStepInfo& step,
                                   const StepImageResult& image);

// `sourceFolder` and `workFolder` end with '/'. `maskPath` is the batch's mask path slot.
StepReport RunBatchStepReported(const BatchStepInfo& step, const std::string& sourceFolder,
                                std::string& maskPath, const std::string& workFolder,
                                const char* driverName, const char* settingsPath,
                                StepImageObserver observer = nullptr, void* context = nullptr);

int32_t RunBatchStep(const BatchStepInfo& step, const char* sourceFolder, std::string& maskPath,
                     const char* workFolder, const char* driverName, const char* settingsPath);

// Names (without folder) of the folder's files whose upper-cased name holds "PRJ" and the tag of
// a selected resolution (1KM, HKM, QKM), hidden names aside; 0 when some were found, -1
// otherwise.
int ListGriddedFiles(const std::string& folder, std::vector<std::string>* names,
                     const bool resolutions[3]);

// Settings reads, opening the file anew for each: absent text is "", absent number is 1.
std::string ReadSettingString(const char* file, const char* section, const char* key);
int ReadSettingInt(const char* file, const char* section, const char* key);

// "LandCover" of "LAI Land Cover", with the sample folder filled in.
std::string ResolveLandCoverPath(const char* settingsPath);

}  // namespace quel
