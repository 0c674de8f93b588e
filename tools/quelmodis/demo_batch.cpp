/*
 * Turns the step selection of a batch into eleven flags, runs the batch with them and reports how
 * it went. ParseBatchSteps and ParseBatchFlags fill the same flag array from names or from
 * numbers, and RunBatchCommand hands it to the library. While the library works it calls back the
 * two printing functions, one as a step starts and one as an image ends. Afterwards the returned
 * report is turned into a table on standard output, and the failures gathered on the way are
 * repeated on stderr and decide the exit status.
 */
#include "tools/quelmodis/demo_batch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "quelModisProduction.h"
#include "quelSystem.h"
#include "tools/quelmodis/command.h"
#include "tools/quelmodis/front_end.h"

namespace quel::cli {

// The position of a name here is its index in BatchFlags, so the order is shared with the number
// form of the flags and with flags[0] meaning grid below. The texts of the two parse errors repeat
// the list and must change with it.
const char* const kBatchStepNames[kBatchFlagCount] = {
    "grid", "cloud", "ndvi", "ndsi", "ndwi", "vswi", "evi", "lst", "lst2", "lai", "rvi"};

namespace {

// Splits at commas and trims blanks and tabs, so "grid, ndvi" gives "grid" and "ndvi". An empty
// item in the middle is kept ("a,,b" gives three items), but nothing follows a trailing comma
// ("a," gives one) and an empty list gives none.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto first = item.find_first_not_of(" \t");
    const auto last = item.find_last_not_of(" \t");
    items.push_back(first == std::string::npos ? "" : item.substr(first, last - first + 1));
  }
  return items;
}

std::string FileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A lone "/" is kept, since removing it would turn the root into an empty path; "/data/out//"
// becomes "/data/out".
std::string TrimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void OnStepStarted(void*, const char* product) {
  std::printf("== %s\n", product);
  // Without the flush, a piped or redirected output would show the step only when the buffer
  // fills, perhaps long after it started.
  std::fflush(stdout);
}

void OnImageDone(void*, const quel::BatchStepInfo& step, const quel::StepImageResult& image) {
  if (IsBandTable(image)) return;
  std::printf("   %-10s %s -> %s  code %d%s%s%s\n", step.product, FileName(image.source).c_str(),
              FileName(image.output).c_str(), image.code, image.masked ? "  masked" : "",
              image.message.empty() ? "" : ": ", image.message.c_str());
  std::fflush(stdout);
}

// Gridded rasters of the batch (not the band tables), wherever they are now: filed under PRJ or
// still in the work folder.
int CountGriddedRasters(const std::string& outputFolder, const std::string& workFolder) {
  int count = 0;
  for (const std::string& folder : {outputFolder + "/PRJ", workFolder}) {
    for (const std::string& path : quel::FindFiles(folder, "*PRJ*")) {
      // The band tables match the PRJ pattern too, so paths ending in .txt, in any case, are left
      // out of the count.
      const std::string upper = quel::AsciiUpper(path);
      if (upper.size() < 4 || upper.compare(upper.size() - 4, 4, ".TXT") != 0) ++count;
    }
  }
  return count;
}

}  // namespace

// Both the progress lines and the summary ask this function, so they agree on what is not a
// product.
bool IsBandTable(const quel::StepImageResult& image) {
  return image.skipped == quel::StepSkip::BandTable;
}

// The flags are cleared first, so steps that are not named stay 0 and an empty list selects
// nothing. Case is ignored and a repeated name does no harm. After a failure, the names before the
// unknown one are already set in *flags.
bool ParseBatchSteps(const std::string& list, BatchFlags* flags, std::string* error) {
  flags->fill(0);
  for (const std::string& item : SplitList(list)) {
    int index = -1;
    for (int i = 0; i < kBatchFlagCount; ++i) {
      if (quel::AsciiUpper(item) == quel::AsciiUpper(kBatchStepNames[i])) index = i;
    }
    if (index < 0) {
      *error = "unknown step '" + item +
               "' (steps: grid, cloud, ndvi, ndsi, ndwi, vswi, evi, lst, lst2, lai, rvi)";
      return false;
    }
    (*flags)[index] = 1;
  }
  return true;
}

bool ParseBatchFlags(const std::string& list, BatchFlags* flags, std::string* error) {
  const std::vector<std::string> items = SplitList(list);
  // The count is checked first, so the loop can index items up to kBatchFlagCount.
  if (items.size() != kBatchFlagCount) {
    *error =
        "--flags needs 11 numbers (grid, cloud, ndvi, ndsi, ndwi, vswi, evi, lst, lst2, "
        "lai, rvi), got " +
        std::to_string(items.size());
    return false;
  }
  for (int i = 0; i < kBatchFlagCount; ++i) {
    char* end = nullptr;
    const long value = std::strtol(items[i].c_str(), &end, 10);
    // The end pointer must reach the end of the item, which rejects "1x"; the empty item needs its
    // own test because strtol stops at its terminator as well. A number too long for a long comes
    // back as the largest or smallest long and fails the range test.
    if (items[i].empty() || *end != '\0' || value < 0 || value > 9) {
      *error = "--flags entry " + std::to_string(i + 1) + " ('" + items[i] +
               "') is not a small non-negative number (0 skip, 1 run and file, 2 run only)";
      return false;
    }
    (*flags)[i] = static_cast<int32_t>(value);
  }
  return true;
}

BatchRunOutcome RunBatchCommand(const std::string& inputFolder, const std::string& outputFolder,
                                const std::string& driver, const std::string& settingsPath,
                                const BatchFlags& flags, const std::string& logFolder) {
  // Trimmed so that the "/PRJ" added later and the closing message show a single slash.
  const std::string input = TrimTrailingSlashes(inputFolder);
  const std::string output = TrimTrailingSlashes(outputFolder);
  quel::BatchObserver observer;
  observer.stepStarted = OnStepStarted;
  observer.imageDone = OnImageDone;

  BatchRunOutcome outcome;
  outcome.report = quel::RunBatch(input.c_str(), output.c_str(), driver.c_str(),
                                  settingsPath.c_str(), flags.data(), &observer,
                                  logFolder.c_str());
  const quel::BatchReport& report = outcome.report;
  NoteBatch(report);

  std::printf("\n%-10s %7s %9s %9s  %s\n", "step", "images", "written", "seconds", "failures");
  // Each failure is said again on stderr, so that a caller keeping only stderr learns why.
  std::vector<std::string> failureLines;
  // Gridding has a row of its own, with "-" for images, because its result is in the report's own
  // fields; the rasters are counted on disk. The row is left out when grid was not asked for.
  if (flags[0] != 0) {
    const int rasters = report.gridded ? CountGriddedRasters(output, report.folders.workFolder) : 0;
    // A failed gridding ends the batch, so the library's last reason is the gridding's (and the
    // closing line says it).
    std::string failures = report.gridded ? "" : quelGetLastErrorMsg();
    if (report.gridded && rasters == 0) {
      // Every resolution ran or was skipped without failing: the settings switched them off.
      failures = "no gridded raster: every resolution is switched off (OUT=0) in the settings";
      failureLines.push_back("grid: " + failures);
    }
    std::printf("%-10s %7s %9d %9.2f  %s\n", "grid", "-", rasters, report.gridSeconds,
                failures.empty() ? "-" : failures.c_str());
  }
  for (const quel::BatchStepRun& run : report.steps) {
    int written = 0;
    std::string failures;
    int skipped = 0;
    // Each image ends in one of three ways: code 0 counts as written, a band table is only
    // subtracted from the images column, and the rest become failures. With 5 entries, 2 of them
    // skipped tables and 1 failed, the row shows 3 images and 2 written.
    for (const quel::StepImageResult& image : run.report.images) {
      if (image.code == 0) {
        ++written;
        continue;
      }
      if (IsBandTable(image)) {
        ++skipped;
        continue;
      }
      const std::string failure =
          FileName(image.source) + " code " + std::to_string(image.code) + ": " + image.message;
      failures += (failures.empty() ? "" : "; ") + failure;
      failureLines.push_back(std::string(run.step->product) + ": " + failure);
    }
    // A step that stopped before its first image (settings, no gridded image) failed as a whole.
    if (run.report.images.empty() && run.report.result != 0) {
      failures = "step code " + std::to_string(run.report.result) + ": " + run.report.message;
      failureLines.push_back(std::string(run.step->product) + ": " + failures);
    }
    // The subtraction cannot wrap below zero, since skipped counts entries of this same list.
    std::printf("%-10s %7zu %9d %9.2f  %s\n", run.step->product, run.report.images.size() - skipped,
                written, run.seconds, failures.empty() ? "-" : failures.c_str());
  }
  // A file that could not be moved is a failure even when its step succeeded, so it makes the exit
  // status 1.
  for (const quel::PlannedMove& move : report.failedMoves) {
    const std::string line = "could not file " + move.from + " into " + move.toFolder;
    std::printf("%s\n", line.c_str());
    failureLines.push_back(line);
  }
  for (const std::string& note : report.notes) std::printf("%s\n", note.c_str());
  std::fflush(stdout);

  // Tested before the failures: a stopped run returns 130 whatever else went wrong, and its
  // failures appear in the table but are not repeated on stderr.
  if (report.stopped) {
    // The library's reason says whether the work folder stays.
    const std::string reason = quelGetLastErrorMsg();
    std::printf("%s\n", reason.empty() ? "stopped on request" : reason.c_str());
    outcome.exitStatus = 130;
    return outcome;
  }
  // The status Fail returns is dropped here; the closing line below sets the one that counts.
  for (const std::string& line : failureLines) Fail("batch: " + line);
  if (report.result != 0) {
    outcome.exitStatus = Fail(std::string("batch failed: ") + quelGetLastErrorMsg());
  } else if (!failureLines.empty()) {
    // The batch itself ran to its end, but a failed image, step or move still gives a nonzero
    // status to a calling script.
    outcome.exitStatus = Fail("batch finished with failures (see the table); results filed under " +
                              output);
  } else {
    std::printf("batch finished; results filed under %s\n", output.c_str());
    outcome.exitStatus = 0;
  }
  return outcome;
}

}  // namespace quel::cli
