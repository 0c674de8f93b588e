#include "batch/batch_driver.h"

#include <chrono>

#include "batch/log_config.h"
#include "batch/output_lock.h"
#include "batch/run_folder.h"
#include "batch/run_outputs.h"
#include "frame/failure_reasons.h"
#include "frame/last_error.h"
#include "frame/settings_file.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelSystem.h"

namespace quel {

namespace {

// A null or empty text: an empty output folder would put the work and tag folders at the root.
bool Given(const char* text) { return text != nullptr && *text != '\0'; }

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// At the end of a run: a work folder the run left empty goes, and so does the batch folder when no
// other run's work is in it.
struct EmptyFoldersRemover {
  const BatchFolders& folders;
  ~EmptyFoldersRemover() {
    if (!folders.workFolder.empty()) RemoveFolderIfEmpty(folders.workFolder);
    RemoveFolderIfEmpty(folders.batchFolder);
  }
};

// Why a stopped batch ended, and whether its work folder stays: an empty one is removed.
std::string StoppedReason(const std::string& when, const std::string& workFolder) {
  return std::string(kStopRequested) + when +
         (FolderEntryNames(workFolder).empty() ? "; nothing was made"
                                               : "; the work folder " + workFolder + " is kept");
}

// Each image that failed and each step that failed before its first image, a line each.
std::vector<std::string> StepFailures(const std::vector<BatchStepRun>& steps) {
  std::vector<std::string> failures;
  for (const BatchStepRun& run : steps) {
    const std::string product = run.step->product;
    if (run.report.images.empty() && run.report.result != 0) {
      failures.push_back(product + ": " + run.report.message);
    }
    for (const StepImageResult& image : run.report.images) {
      if (image.skipped != StepSkip::None || image.code == 0) continue;
      failures.push_back(product + " " + image.source + " code " + std::to_string(image.code) +
                         ": " + image.message);
    }
  }
  return failures;
}

void AddNotes(BatchReport* report) {
  if (!report->earlierRuns.empty()) {
    std::string names;
    for (const std::string& name : report->earlierRuns) names += (names.empty() ? "" : ", ") + name;
    report->notes.push_back("kept, not filed: what earlier runs left in " +
                            report->folders.batchFolder + " (" + names + ")");
  }
  for (const std::string& path : report->removedFailed) {
    report->notes.push_back("removed, not filed: " + path + " (its image failed)");
  }
}

}  // namespace

BatchFolders FormBatchFolders(const std::string& inputFolder, const std::string& outputFolder) {
  BatchFolders folders;
  const auto cut = inputFolder.find_last_of('/');
  folders.granuleName = cut == std::string::npos ? inputFolder : inputFolder.substr(cut + 1);
  folders.logFolder = cut == std::string::npos ? std::string() : inputFolder.substr(0, cut);
  folders.batchFolder = outputFolder + "/" + folders.granuleName + "_BATCH/";
  return folders;
}

BatchReport RunBatch(const char* inputFolder, const char* outputFolder, const char* driverName,
                     const char* settingsPath, const int32_t* flags,
                     const BatchObserver* observer, const char* logFolder) {
  BatchReport report;
  ClearLastError();  // a front end calling this directly reads the reason as an export's caller
  if (!Given(inputFolder) || !Given(outputFolder) || !Given(driverName) || flags == nullptr) {
    SetLastError(MissingArguments("input folder, output folder, driver name or flags"));
    return report;
  }
  // Every step reads the settings file: one that exists but cannot be read is refused before
  // anything is touched, with its own reason rather than a missing key's.
  if (Given(settingsPath) && !SettingsFileReadable(settingsPath)) return report;
  report.folders = FormBatchFolders(inputFolder, outputFolder);
  if (Given(logFolder)) report.folders.logFolder = logFolder;
  // The granule's lock comes first: a refused batch changes nothing, not even the log
  // configuration.
  OutputFolderLock lock;
  std::string why;
  if (!MakeFolders(outputFolder)) {
    SetLastError(std::string("cannot create the output folder ") + outputFolder);
    return report;
  }
  if (!lock.Acquire(outputFolder, report.folders.granuleName, &why)) {
    SetLastError(why);
    return report;
  }
  report.earlierRuns = FolderEntryNames(report.folders.batchFolder);
  // A run killed while filing gets its products back, so the granule is never left half filed.
  for (const std::string& name : report.earlierRuns) {
    if (!UndoInterruptedFiling(report.folders.batchFolder + name)) {
      report.notes.push_back("could not take back what the killed run " + name +
                             " had filed (its journal " + kFilingJournal + " names it)");
    }
  }
  const EmptyFoldersRemover remover{report.folders};
  if (!MakeRunFolder(report.folders.batchFolder, &report.folders.workFolder, &why)) {
    SetLastError(why);
    return report;
  }
  RewriteLogConfig(report.folders.logFolder.c_str());

  std::string sourceFolder = std::string(inputFolder) + "/";
  if (flags[0] != 0) {
    if (!Given(settingsPath)) {
      SetLastError("the gridding step needs a settings file");
      return report;
    }
    if (observer && observer->stepStarted) observer->stepStarted(observer->context, "grid");
    const auto start = std::chrono::steady_clock::now();
    const int gridded =
        ExecMRTSwath(inputFolder, report.folders.workFolder.c_str(), settingsPath, nullptr);
    report.gridSeconds = SecondsSince(start);
    if (gridded == 0) {
      if (IsStopProgress()) {
        report.stopped = true;
        SetLastError(StoppedReason(" while gridding", report.folders.workFolder));
      } else {
        PrefixLastError("gridding");
      }
      return report;
    }
    report.gridded = true;
    sourceFolder = report.folders.workFolder;
  }

  // The run's folder was empty before gridding: all it holds now is the gridding's.
  const std::vector<std::string> griddingOutputs =
      report.gridded ? ListGriddingOutputs(report.folders.workFolder) : std::vector<std::string>();

  std::string maskPath;  // the cloud and water step fills it; the other steps mask with it
  for (int index = 1; index < QUEL_BATCH_FLAG_COUNT; ++index) {
    if (flags[index] == 0) continue;
    if (IsStopProgress()) {
      report.stopped = true;
      break;
    }
    const BatchStepInfo* step = FindBatchStep(index);
    if (observer && observer->stepStarted) observer->stepStarted(observer->context, step->product);
    BatchStepRun run;
    run.step = step;
    const auto start = std::chrono::steady_clock::now();
    run.report = RunBatchStepReported(*step, sourceFolder, maskPath, report.folders.workFolder,
                                      driverName, settingsPath,
                                      observer ? observer->imageDone : nullptr,
                                      observer ? observer->context : nullptr);
    run.seconds = SecondsSince(start);
    report.steps.push_back(std::move(run));
  }
  // A stopped batch leaves its work folder as it is: partial products are not filed as results.
  if (report.stopped || IsStopProgress()) {
    report.stopped = true;
    AddNotes(&report);
    SetLastError(StoppedReason("", report.folders.workFolder));
    return report;
  }

  const std::string& work = report.folders.workFolder;
  // The granule is filed whole or not at all: after any failure its products stay in the work
  // folder.
  const std::vector<std::string> failures = StepFailures(report.steps);
  if (!failures.empty()) {
    AddNotes(&report);
    SetLastError(std::to_string(failures.size()) + " failure" + (failures.size() == 1 ? "" : "s") +
                 " (the first: " + failures.front() +
                 "); nothing was filed, the work folder " + work + " is kept");
    return report;
  }
  const bool madeNothing = FolderEntryNames(work).empty();
  const FilingOutcome filing =
      FileBatchResults(work, outputFolder, CollectRunOutputs(griddingOutputs, report.steps), flags);
  report.failedMoves = filing.failedMoves;
  report.removedFailed = filing.removedFailed;
  AddNotes(&report);
  report.result = filing.workFolderRemoved && !madeNothing ? 0 : -1;
  if (report.result == 0) return report;
  if (madeNothing) {
    SetLastError("nothing was made to file: no step wrote into the work folder " + work);
  } else if (!report.failedMoves.empty()) {
    const PlannedMove& move = report.failedMoves.front();
    SetLastError(std::to_string(report.failedMoves.size()) +
                 " results could not be filed, the first " + move.from + " into " + move.toFolder +
                 "; the work folder " + work + " is kept");
  } else {
    SetLastError("the work folder " + work + " could not be removed");
  }
  return report;
}

}  // namespace quel

extern "C" int32_t quelBatchProduction(const char* inputFolder, const char* outputFolder,
                                       const char* driverName, const char* settingsPath,
                                       const int32_t* flags) {
  return quel::GuardExport<int32_t>(0, -1, [&] {
    return quel::RunBatch(inputFolder, outputFolder, driverName, settingsPath, flags).result;
  });
}
