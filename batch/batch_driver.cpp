#include "batch/batch_driver.h"

#include <chrono>

#include "batch/log_config.h"
#include "frame/failure_reasons.h"
#include "frame/last_error.h"
#include "quelModisProduction.h"
#include "quelProgress.h"

namespace quel {

namespace {

// A null or empty text: an empty output folder would put the work and tag folders at the root.
bool Given(const char* text) { return text != nullptr && *text != '\0'; }

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

BatchFolders FormBatchFolders(const std::string& inputFolder, const std::string& outputFolder) {
  BatchFolders folders;
  const auto cut = inputFolder.find_last_of('/');
  folders.granuleName = cut == std::string::npos ? inputFolder : inputFolder.substr(cut + 1);
  folders.logFolder = cut == std::string::npos ? std::string() : inputFolder.substr(0, cut);
  folders.workFolder = outputFolder + "/" + folders.granuleName + "_BATCH/";
  return folders;
}

BatchReport RunBatch(const char* inputFolder, const char* outputFolder, const char* driverName,
                     const char* settingsPath, const int32_t* flags,
                     const BatchObserver* observer) {
  BatchReport report;
  ClearLastError();  // a front end calling this directly reads the reason as an export's caller
  if (!Given(inputFolder) || !Given(outputFolder) || !Given(driverName) || flags == nullptr) {
    SetLastError(MissingArguments("input folder, output folder, driver name or flags"));
    return report;
  }
  report.folders = FormBatchFolders(inputFolder, outputFolder);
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
      PrefixLastError("gridding");
      return report;
    }
    report.gridded = true;
    sourceFolder = report.folders.workFolder;
  }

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
    SetLastError(std::string(kStopRequested) + "; the work folder " + report.folders.workFolder +
                 " is kept");
    return report;
  }

  std::string work = report.folders.workFolder;
  work.pop_back();  // filing takes the work folder without its trailing separator
  report.result = FileBatchResults(work, flags, &report.failedMoves) ? 0 : -1;
  if (report.result == 0) return report;
  if (!report.failedMoves.empty()) {
    const PlannedMove& move = report.failedMoves.front();
    SetLastError(std::to_string(report.failedMoves.size()) +
                 " results could not be filed, the first " + move.from + " into " + move.toFolder);
  } else {
    SetLastError("nothing was filed: the work folder " + work +
                 " could not be removed (no step wrote into it?)");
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
