#include "batch/result_filing.h"

#include <algorithm>
#include <cstdio>

#include "quelBaseEnv.h"
#include "quelSystem.h"

namespace quel {

const char* const kFilingTags[11] = {"PRJ", "CLOUDWATER", "NDVI", "NDSI", "NDWI", "VSWI",
                                     "EVI", "LST1",       "LST2", "LAI",  "RVI"};

namespace {

std::string FileNameOf(const std::string& path) {
  const auto cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool IsResult(const std::vector<BatchResultFile>& results, const std::string& path) {
  return std::any_of(results.begin(), results.end(),
                     [&](const BatchResultFile& result) { return result.path == path; });
}

// The files a driver keeps beside a raster: GDAL's statistics and category table
// (".aux.xml"), the ENVI label of a ".msi" (".hdr") and HFA's spill file (".ige"). A product
// filed without them would lose its description, or not open at all.
std::vector<std::string> SideFilesOf(const std::string& path) {
  std::vector<std::string> sides{path + ".aux.xml"};
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot)
                                                                             : path;
  for (const char* extension : {".hdr", ".ige"}) sides.push_back(stem + extension);
  return sides;
}

// Moves the side files that exist along with their raster, to the same names beside it.
bool MoveSideFiles(const PlannedMove& move) {
  const std::vector<std::string> from = SideFilesOf(move.from);
  const std::vector<std::string> to = SideFilesOf(move.to);
  bool moved = true;
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (PathExists(from[i]) && !MoveFileReplacing(from[i], to[i])) moved = false;
  }
  return moved;
}

}  // namespace

std::vector<PlannedMove> PlanBatchFiling(const std::string& outputFolder,
                                         const std::vector<BatchResultFile>& results,
                                         const int32_t* flags) {
  std::vector<PlannedMove> plan;
  if (flags == nullptr) return plan;
  for (const BatchResultFile& result : results) {
    if (result.flagIndex < 0 || result.flagIndex > 10 || flags[result.flagIndex] != 1) continue;
    const bool planned = std::any_of(plan.begin(), plan.end(), [&](const PlannedMove& move) {
      return move.from == result.path;
    });
    if (planned) continue;
    PlannedMove move;
    move.from = result.path;
    move.toFolder = outputFolder + "/" + kFilingTags[result.flagIndex] + "/";
    move.to = move.toFolder + FileNameOf(result.path);
    move.flagIndex = result.flagIndex;
    plan.push_back(std::move(move));
  }
  return plan;
}

FilingOutcome FileBatchResults(const std::string& workFolder, const std::string& outputFolder,
                               const RunOutputs& outputs, const int32_t* flags) {
  FilingOutcome outcome;
  if (GetEnvDirectories() == nullptr) return outcome;
  for (const PlannedMove& move : PlanBatchFiling(outputFolder, outputs.results, flags)) {
    if (MakeFolders(move.toFolder) && MoveFileReplacing(move.from, move.to) &&
        MoveSideFiles(move)) {
      continue;
    }
    outcome.failedMoves.push_back(move);
  }
  for (const std::string& path : outputs.failed) {
    // A later image may have made a result of the same name: that one is not a failure.
    if (IsResult(outputs.results, path) || !PathExists(path)) continue;
    if (std::remove(path.c_str()) != 0) continue;
    for (const std::string& side : SideFilesOf(path)) std::remove(side.c_str());
    outcome.removedFailed.push_back(path);
  }
  outcome.workFolderRemoved = outcome.failedMoves.empty() && RemoveFolderTree(workFolder);
  return outcome;
}

}  // namespace quel
