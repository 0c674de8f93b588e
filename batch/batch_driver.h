// The batch over one granule: log configuration, gridding, the selected product steps, filing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_step.h"
#include "batch/result_filing.h"
#include "quelExport.h"

namespace quel {

struct BatchFolders {
  std::string granuleName;  // the input folder's last component
  std::string logFolder;    // the input folder's parent
  std::string workFolder;   // output folder / granule name + "_BATCH/"
};

BatchFolders FormBatchFolders(const std::string& inputFolder, const std::string& outputFolder);

struct BatchStepRun {
  const BatchStepInfo* step = nullptr;
  StepReport report;
  double seconds = 0.0;
};

struct BatchReport {
  int32_t result = -1;       // what quelBatchProduction returns
  bool gridded = false;      // the gridding step ran and succeeded
  double gridSeconds = 0.0;
  bool stopped = false;      // a stop was asked: later steps and the filing were skipped
  std::vector<BatchStepRun> steps;
  std::vector<PlannedMove> failedMoves;
  BatchFolders folders;
};

// Progress hooks for a front end; any may be null.
struct BatchObserver {
  void* context = nullptr;
  void (*stepStarted)(void* context, const char* product) = nullptr;
  StepImageObserver imageDone = nullptr;
};

// Exported for the quelmodis front end (named in the library's version script,
// scripts/exported-symbols/libquelModisProduction.map).
QUEL_API BatchReport RunBatch(const char* inputFolder, const char* outputFolder,
                              const char* driverName, const char* settingsPath, const int32_t* flags,
                              const BatchObserver* observer = nullptr);

}  // namespace quel
