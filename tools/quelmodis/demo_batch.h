// The batch run shared by `quelmodis batch` and `quelmodis demo`: step selection, a progress
// line per step and image, the closing summary table and the exit status.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "batch/batch_driver.h"

namespace quel::cli {

constexpr int kBatchFlagCount = 11;
using BatchFlags = std::array<int32_t, kBatchFlagCount>;

// Step names in flag order: grid, cloud, ndvi, ndsi, ndwi, vswi, evi, lst, lst2, lai, rvi.
extern const char* const kBatchStepNames[kBatchFlagCount];

// "grid,ndvi,..." -> flags 1 for the named steps; false with a message for an unknown name.
bool ParseBatchSteps(const std::string& list, BatchFlags* flags, std::string* error);
// Eleven numbers "1,0,2,..." -> flags; false with a message otherwise.
bool ParseBatchFlags(const std::string& list, BatchFlags* flags, std::string* error);

struct BatchRunOutcome {
  quel::BatchReport report;
  int exitStatus = 1;  // 0 all filed and no image failed, 1 a failure, 130 stopped
};


// A band table the step listed beside its image and skipped (no product, not a failure).
bool IsBandTable(const quel::StepImageResult& image);

// Runs the batch, printing one line per step start and per image, then the summary table.
// `logFolder` as RunBatch takes it ("" for the input folder's parent).
BatchRunOutcome RunBatchCommand(const std::string& inputFolder, const std::string& outputFolder,
                                const std::string& driver, const std::string& settingsPath,
                                const BatchFlags& flags, const std::string& logFolder = "");

}  // namespace quel::cli
