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
  std::string batchFolder;  // output folder / granule name + "_BATCH/": holds the runs' folders
  std::string workFolder;   // this run's own folder inside batchFolder, ending in '/'; made when
                            // the run starts (empty until then)
};

// The granule, log and batch folders; the work folder is left for the run to make.
BatchFolders FormBatchFolders(const std::string& inputFolder, const std::string& outputFolder);

struct BatchStepRun {
  const BatchStepInfo* step = nullptr;
  StepReport report;
  double seconds = 0.0;
};

struct BatchReport {
  int32_t result = -1;   // what quelBatchProduction returns
  bool gridded = false;  // the gridding step ran and succeeded
  double gridSeconds = 0.0;
  bool stopped = false;  // a stop was asked: later steps and the filing were skipped
  std::vector<BatchStepRun> steps;
  std::vector<PlannedMove> failedMoves;
  std::vector<std::string> removedFailed;  // products of failed images: removed, not filed
  std::vector<std::string> earlierRuns;    // what earlier (killed or stopped) runs left in the
                                           // batch folder: kept as it is and never filed
  std::vector<std::string> notes;          // the two above said for a user, a line each
  BatchFolders folders;
};

// Progress hooks for a front end; any may be null.
struct BatchObserver {
  void* context = nullptr;
  void (*stepStarted)(void* context, const char* product) = nullptr;
  StepImageObserver imageDone = nullptr;
};

// One batch at a time per granule and output folder: a second of the same granule is refused
// (result -1, its reason naming the first's pid and start time) while the first runs; batches of
// other granules go on alongside. Each run works in a fresh folder of its own and files what it
// made only when every step and image succeeded, all of it or (after a failed move) none.
// `logFolder` receives the batch's log; null or empty: the input folder's parent (a front end
// that shows the library a granule under other names gives the parent of the granule's own
// folder, so the log still lands next to the data).
// Exported for the quelmodis front end (named in the library's version script,
// scripts/exported-symbols/libquelModisProduction.map).
QUEL_API BatchReport RunBatch(const char* inputFolder, const char* outputFolder,
                              const char* driverName, const char* settingsPath,
                              const int32_t* flags, const BatchObserver* observer = nullptr,
                              const char* logFolder = nullptr);

}  // namespace quel
