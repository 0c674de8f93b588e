#include "batch/result_filing.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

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

using FileMove = std::pair<std::string, std::string>;  // from, to

// Every file a planned move takes: the result and the side files beside it that exist.
std::vector<FileMove> FileMovesOf(const PlannedMove& move) {
  std::vector<FileMove> moves{{move.from, move.to}};
  const std::vector<std::string> from = SideFilesOf(move.from);
  const std::vector<std::string> to = SideFilesOf(move.to);
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (PathExists(from[i])) moves.emplace_back(from[i], to[i]);
  }
  return moves;
}

std::string JournalText(const std::vector<FileMove>& moves) {
  std::string text;
  for (const FileMove& move : moves) text += move.first + "\t" + move.second + "\n";
  return text;
}

std::vector<FileMove> ReadJournal(const std::string& path) {
  std::vector<FileMove> moves;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) moves.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return moves;
}

// Moves back, last first, what was moved; true when every one went back.
bool MoveBack(const std::vector<FileMove>& moved) {
  bool back = true;
  for (auto move = moved.rbegin(); move != moved.rend(); ++move) {
    if (!PathExists(move->first) && PathExists(move->second) &&
        !MoveFileReplacing(move->second, move->first)) {
      back = false;
    }
  }
  return back;
}

}  // namespace

const char kFilingJournal[] = ".filing";

bool UndoInterruptedFiling(const std::string& runFolder) {
  const std::string journal = runFolder + (runFolder.back() == '/' ? "" : "/") + kFilingJournal;
  if (!PathExists(journal)) return true;
  return MoveBack(ReadJournal(journal)) && std::remove(journal.c_str()) == 0;
}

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
  const std::vector<PlannedMove> plan = PlanBatchFiling(outputFolder, outputs.results, flags);
  std::vector<FileMove> moves;
  for (const PlannedMove& move : plan) {
    for (FileMove& file : FileMovesOf(move)) moves.push_back(std::move(file));
  }
  const std::string journal = workFolder + (workFolder.back() == '/' ? "" : "/") + kFilingJournal;
  if (!plan.empty() && !WriteFileAtomically(journal, JournalText(moves))) {
    outcome.failedMoves = plan;  // nothing moved: unsafe to start without the journal
    return outcome;
  }
  std::vector<FileMove> moved;
  for (const PlannedMove& move : plan) {
    bool ok = MakeFolders(move.toFolder);
    for (const FileMove& file : FileMovesOf(move)) {
      if (!ok) break;
      ok = MoveFileReplacing(file.first, file.second);
      if (ok) moved.push_back(file);
    }
    if (!ok) {
      outcome.failedMoves.push_back(move);
      break;
    }
  }
  if (!outcome.failedMoves.empty()) {
    // What could not be moved back stays named in the journal for the next run to undo.
    if (MoveBack(moved)) std::remove(journal.c_str());
    return outcome;
  }
  // Every move made: from here on the granule is filed, and a run killed now is not undone.
  std::remove(journal.c_str());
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
