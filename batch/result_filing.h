// Filing of a batch's results: every file of the work folder moves into the folder of the
// first selected product tag its name holds, then the work folder is removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quel {

// Filing tags by batch flag index.
extern const char* const kFilingTags[11];

struct PlannedMove {
  std::string from;       // work folder / file name
  std::string toFolder;   // tag folder, ending in '/'
  std::string to;         // tag folder + file name
  int flagIndex;
};

// The moves, in the order the work folder lists its files, one per file at most: a file goes to
// the first tag (by flag index) whose flag is exactly 1 and that its upper-cased name contains.
// Empty when the folder cannot be listed.
std::vector<PlannedMove> PlanBatchFiling(const std::string& workFolder, const int32_t* flags);

// Creates each tag folder and moves the files, checking every move. The work folder is removed
// only when every planned move succeeded, so a product is never deleted because its move failed.
// Returns non-zero when the work folder was removed; `failedMoves` (optional) lists the moves
// that failed.
int FileBatchResults(const std::string& workFolder, const int32_t* flags,
                     std::vector<PlannedMove>* failedMoves = nullptr);

}  // namespace quel
