#include "batch/result_filing.h"

#include "quelBaseEnv.h"
#include "quelSystem.h"

namespace quel {

const char* const kFilingTags[11] = {"PRJ",  "CLOUDWATER", "NDVI", "NDSI", "NDWI", "VSWI",
                                     "EVI",  "LST1",       "LST2", "LAI",  "RVI"};

namespace {

// The parent of the work folder: in a batch, the output folder.
std::string ParentFolder(const std::string& folder) {
  const auto cut = folder.find_last_of('/');
  return cut == std::string::npos ? std::string() : folder.substr(0, cut);
}

}  // namespace

std::vector<PlannedMove> PlanBatchFiling(const std::string& workFolder, const int32_t* flags) {
  std::vector<PlannedMove> plan;
  std::vector<DirEntry> entries;
  if (flags == nullptr || !ListFolder(workFolder, &entries)) return plan;
  const std::string parent = ParentFolder(workFolder);
  for (const DirEntry& entry : entries) {
    if (entry.isFolder) continue;
    const std::string upper = AsciiUpper(entry.name);
    for (int index = 0; index < 11; ++index) {
      if (flags[index] != 1 || upper.find(kFilingTags[index]) == std::string::npos) continue;
      PlannedMove move;
      move.from = workFolder + "/" + entry.name;
      move.toFolder = parent + "/" + kFilingTags[index] + "/";
      move.to = move.toFolder + entry.name;
      move.flagIndex = index;
      plan.push_back(std::move(move));
      break;  // a file moves once, to its first selected tag
    }
  }
  return plan;
}

int FileBatchResults(const std::string& workFolder, const int32_t* flags,
                     std::vector<PlannedMove>* failedMoves) {
  if (GetEnvDirectories() == nullptr) return 0;
  bool allMoved = true;
  for (const PlannedMove& move : PlanBatchFiling(workFolder, flags)) {
    if (MakeFolders(move.toFolder) && MoveFileReplacing(move.from, move.to)) continue;
    allMoved = false;
    if (failedMoves) failedMoves->push_back(move);
  }
  if (!allMoved) return 0;
  return RemoveFolderTree(workFolder) ? 1 : 0;
}

}  // namespace quel
