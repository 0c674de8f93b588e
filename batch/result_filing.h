// Filing of a batch's results: every file the run made and succeeded with moves into the folder
// of the step that made it, files of failed images are removed, and then the work folder goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quelExport.h"

namespace quel {

// Filing tags by batch flag index.
QUEL_API extern const char* const kFilingTags[11];

// A file of the run's work folder and the flag index of the step that made it.
struct BatchResultFile {
  std::string path;
  int flagIndex;
};

// What a run made: results (of the gridding and of the images that succeeded) and the files
// written by images that failed, which are never filed.
struct RunOutputs {
  std::vector<BatchResultFile> results;
  std::vector<std::string> failed;
};

struct PlannedMove {
  std::string from;      // the result's path
  std::string toFolder;  // output folder / tag /
  std::string to;        // tag folder + file name
  int flagIndex;
};

// A move per result whose flag is exactly 1, in the order given, into its step's tag folder of
// `outputFolder`; a path given twice moves once.
std::vector<PlannedMove> PlanBatchFiling(const std::string& outputFolder,
                                         const std::vector<BatchResultFile>& results,
                                         const int32_t* flags);

struct FilingOutcome {
  std::vector<PlannedMove> failedMoves;
  std::vector<std::string> removedFailed;  // files of failed images, removed and not filed
  bool workFolderRemoved = false;
};

// Creates each tag folder and moves the results (with the side files a driver keeps beside them),
// checking every move; removes the files of failed images. The moves are all made or none: when
// one fails, those made are moved back into the work folder, which is kept, so a result is never
// lost and a granule is never half filed. Before the first move the plan is written into the
// work folder (kFilingJournal), so that a run killed while filing is undone by the next run of
// the granule (UndoInterruptedFiling). The work folder (the run's own) is removed when every
// move succeeded.
FilingOutcome FileBatchResults(const std::string& workFolder, const std::string& outputFolder,
                               const RunOutputs& outputs, const int32_t* flags);

// The plan of a filing under way, in the run's work folder: a "from\tto" line per move.
extern const char kFilingJournal[];

// Moves back into `runFolder` what a filing that never ended (its journal is there) had moved
// out, and removes the journal: the run is then an unfiled earlier run like any other. True
// when there was nothing to undo or all of it was undone.
bool UndoInterruptedFiling(const std::string& runFolder);

}  // namespace quel
