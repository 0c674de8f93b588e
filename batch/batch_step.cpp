/*
 * Runs one row of the step table over a folder's gridded images. Settings are checked first, so a
 * step that cannot work fails before it touches an image; then each listed image is computed,
 * masked if the row and settings ask for it, and reported. The row that fills the mask slot leaves
 * its output path in the caller's `maskPath`, and later steps mask with that file, so it has to
 * run before them. Failure reasons pass through the thread's last error and are copied into the
 * report.
 */
#include "batch/batch_step.h"

#include "frame/install_folders.h"
#include "frame/last_error.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"
#include "quelSettings.h"
#include "quelSystem.h"

namespace quel {

namespace {

const char kResolutionSection[] = "Work Flow Process Resolution";
// The position is also the index into `selected` and into the digits of a resolution setting: for
// a row with three resolutions, "101" picks 1KM and QKM.
const char* const kResolutionTags[3] = {"1KM", "HKM", "QKM"};


// Closes a raster handle when it goes out of scope.
struct RasterHandle {
  void* handle = nullptr;
  explicit RasterHandle(void* h) : handle(h) {}
  ~RasterHandle() {
    if (handle) qvRSClose(handle);
  }
  // A copy would close the same handle a second time.
  RasterHandle(const RasterHandle&) = delete;
  RasterHandle& operator=(const RasterHandle&) = delete;
};

// X.PRJ1KM.tif with tag NDVI and extension .tif gives X.NDVI1KM.tif.
std::string OutputName(const std::string& sourceName, const char* tag, const std::string& ext) {
  std::string name = AsciiUpper(sourceName);
  // Every "PRJ" goes, which also keeps products out of later listings when the work folder is the
  // source folder too.
  for (size_t at = name.find("PRJ"); at != std::string::npos; at = name.find("PRJ", at)) {
    name.replace(at, 3, tag);
    // Searching on from behind the inserted tag means the tag itself is never searched.
    at += std::char_traits<char>::length(tag);
  }
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name + ext;
}

// Gridding writes a band table, "<image>.txt", beside each image; its name holds "PRJ" and the
// resolution tag too, so the listing finds it among the images.
bool IsBandTableName(const std::string& name) {
  const std::string upper = AsciiUpper(name);
  // The length test comes first because `size() - 4` would wrap around for shorter names.
  return upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".TXT") == 0;
}

// The LAI look-up table: LUT_DEFAULT.ini in the INI folder when it exists, else LUT_SAVE.ini.
bool ChooseLookUpTable(std::string* table) {
  const std::string iniFolder = IniDir();
  if (iniFolder.empty()) return false;
  const std::string preferred = iniFolder + "/LUT_DEFAULT.ini";
  *table = PathExists(preferred) ? preferred : iniFolder + "/LUT_SAVE.ini";
  // Only the preferred table is looked for, so true does not promise that LUT_SAVE.ini exists.
  return true;
}

// A step that fails before its first image says why, in its report and as the thread's reason.
StepReport StepFailure(const std::string& reason) {
  // The result keeps its default of -1 and the image list stays empty, which is how the batch
  // recognises a step that failed as a whole.
  StepReport report;
  report.message = reason;
  SetLastError(reason);
  return report;
}

std::string MissingKey(const char* settingsPath, const char* section, const char* key) {
  return std::string("no \"") + key + "\" in \"" + section + "\" of the settings file " +
         settingsPath;
}

// QUEL_STOPPED also stands for "a raster needed for masking cannot be opened": say which.
int32_t MaskOpenFailure(const std::string& maskPath, bool maskOpened, const std::string& output) {
  if (maskPath.empty()) {
    return Failure(QUEL_STOPPED,
                   "no cloud and water mask to apply: the cloud step has not run "
                   "in this batch (not a stop request)");
  }
  // The product is opened only after the mask was, so an opened mask means the product is the one
  // that failed.
  const std::string which = maskOpened ? "the product " + output : "the mask " + maskPath;
  return Failure(QUEL_STOPPED,
                 "cannot open " + which + " for masking (not a stop request): " + RasterReason());
}

// A product whose row can take the mask's stamps as it is made: true when it was computed so
// (`*stamped` then says whether the stamps went in), false when there is no mask to open.
bool ComputeStamped(const BatchStepInfo& step, const StepInputs& inputs, void* source,
                    const std::string& maskPath, const std::string& output,
                    QVRSDataType outputType, int32_t* code, bool* stamped) {
  // False sends the caller to the plain computation; the masking pass after it then reports a mask
  // that cannot be opened.
  if (step.computeStamped == nullptr || source == nullptr || maskPath.empty()) return false;
  RasterHandle mask(qvRSOpen(maskPath.c_str(), QVRS_ReadOnly, nullptr));
  if (mask.handle == nullptr) return false;
  *code = GuardExport<int32_t>(0, -1, [&] {
    return step.computeStamped(inputs, source, output, outputType, mask.handle, stamped);
  });
  // True says only that the computation was run: `*code` tells whether it succeeded.
  return true;
}

}  // namespace

std::string ReadSettingString(const char* file, const char* section, const char* key) {
  CIni ini;
  ini.SetPathName(file);
  return ini.GetString(section, key);
}

int ReadSettingInt(const char* file, const char* section, const char* key) {
  CIni ini;
  ini.SetPathName(file);
  return ini.GetInt(section, key, 1, 10);
}

std::string ResolveLandCoverPath(const char* settingsPath) {
  return ResolveSampleDir(ReadSettingString(settingsPath, "LAI Land Cover", "LandCover"));
}

int ListGriddedFiles(const std::string& folder, std::vector<std::string>* names,
                     const bool resolutions[3]) {
  names->clear();
  std::vector<DirEntry> entries;
  if (!ListFolder(folder, &entries)) return -1;
  for (const DirEntry& entry : entries) {
    // Hidden names are scratch files being written (by swath2grid, by a product's output, by
    // another process): never an image.
    if (entry.isFolder || entry.name.empty() || entry.name[0] == '.') continue;
    const std::string upper = AsciiUpper(entry.name);
    if (upper.find("PRJ") == std::string::npos) continue;
    for (int r = 0; r < 3; ++r) {
      if (resolutions[r] && upper.find(kResolutionTags[r]) != std::string::npos) {
        names->push_back(entry.name);
        // A name holding two selected tags is still listed once.
        break;
      }
    }
  }
  // No match and an unreadable folder give the same -1.
  return names->empty() ? -1 : 0;
}

StepReport RunBatchStepReported(const BatchStepInfo& step, const std::string& sourceFolder,
                                std::string& maskPath, const std::string& workFolder,
                                const char* driverName, const char* settingsPath,
                                StepImageObserver observer, void* context) {
  StepReport report;
  if (sourceFolder.empty() || workFolder.empty() || driverName == nullptr ||
      settingsPath == nullptr) {
    return StepFailure("no source or work folder, driver name or settings file");
  }
  StepInputs inputs;
  inputs.driverName = driverName;
  inputs.settingsPath = settingsPath;
  if (step.needsLaiInputs) {
    if (!ChooseLookUpTable(&inputs.lookUpTable)) {
      return StepFailure("the INI folder of the LAI look-up tables is not available");
    }
    inputs.landCoverPath = ResolveLandCoverPath(settingsPath);
  }
  const std::string extension = OutputExtensionForDriver(driverName);

  const std::string resolution =
      ReadSettingString(settingsPath, kResolutionSection, step.resolutionKey);
  if (resolution.empty()) {
    return StepFailure(MissingKey(settingsPath, kResolutionSection, step.resolutionKey));
  }
  bool selected[3] = {false, false, false};
  // A row with one resolution fails here when its digit is not '1'; the others may select nothing
  // and then fail at the listing.
  if (step.resolutionCount == 1) {
    if (resolution[0] != '1') {
      return StepFailure(std::string("\"") + step.resolutionKey + "\" does not select 1 km");
    }
    selected[0] = true;
  } else {
    // Digits beyond the row's count are ignored and absent ones count as off: "011" with a count
    // of 2 selects HKM alone.
    for (int r = 0; r < step.resolutionCount && r < static_cast<int>(resolution.size()); ++r) {
      selected[r] = resolution[r] == '1';
    }
  }

  bool masking = false;
  if (step.masks) {
    const std::string mask = ReadSettingString(settingsPath, step.processSection,
                                               "MaskCloudWater");
    if (mask.empty()) {
      return StepFailure(MissingKey(settingsPath, step.processSection, "MaskCloudWater"));
    }
    masking = mask[0] == '1';
  }
  // Unlike the settings above, an absent "OutType" does not fail the step, as the read then gives
  // 1.
  const auto outputType = static_cast<QVRSDataType>(
      ReadSettingInt(settingsPath, step.processSection, "OutType"));

  std::vector<std::string> names;
  // The names are taken once, before any output is written, so files made by the loop cannot join
  // it.
  if (ListGriddedFiles(sourceFolder, &names, selected) != 0) {
    return StepFailure("no gridded image of the selected resolutions in " + sourceFolder);
  }

  for (const std::string& name : names) {
    // Images already done stay in the report; if there were none, the result is still -1 with no
    // message.
    if (IsStopProgress()) break;  // the user asked to stop: leave the remaining images
    StepImageResult image;
    image.source = sourceFolder + name;
    if (IsBandTableName(name)) {
      image.skipped = StepSkip::BandTable;  // not a raster: neither a product nor a failure
      report.images.push_back(image);
      if (observer) observer(context, step, image);
      continue;
    }
    MakeFolders(workFolder);
    image.output = workFolder + OutputName(name, step.tag, extension);
    // Each image overwrites the slot, even before it is computed, so later steps mask with the
    // last one listed.
    if (step.fillsMaskSlot) maskPath = image.output;

    bool stopStep = false;
    {
      // This scope closes the source before the masking pass opens the product for update.
      RasterHandle source(qvRSOpen(image.source.c_str(), QVRS_ReadOnly, nullptr));
      // The reason is taken at once, before the computation's own raster calls can replace it; the
      // computation still runs with the null source and supplies the code.
      const std::string unopened =
          source.handle ? "" : "cannot open " + image.source + ": " + RasterReason();
      bool stamped = false;
      if (masking && ComputeStamped(step, inputs, source.handle, maskPath, image.output,
                                    outputType, &image.computeCode, &stamped)) {
        image.masked = stamped && image.computeCode == 0;
      } else {
        image.computeCode = GuardExport<int32_t>(
            0, -1, [&] { return step.compute(inputs, source.handle, image.output, outputType); });
      }
      if (image.computeCode != 0 && !unopened.empty()) SetLastError(unopened);
      image.code = image.computeCode;
    }
    // Reached when the row has no stamping computation, the mask did not open or the grids did not
    // allow stamping.
    if (image.computeCode == 0 && masking && !image.masked) {
      RasterHandle mask(qvRSOpen(maskPath.c_str(), QVRS_ReadOnly, nullptr));
      RasterHandle output(mask.handle ? qvRSOpen(image.output.c_str(), QVRS_Update, nullptr)
                                      : nullptr);
      if (output.handle == nullptr) {
        image.code = MaskOpenFailure(maskPath, mask.handle != nullptr, image.output);
        // The loop ends only after this image has been recorded and shown to the observer.
        stopStep = true;
      } else {
        image.masked = true;
        image.code = quelMaskByV7x(output.handle, mask.handle, kBatchMaskCodes, kBatchMaskEnabled, 3);
        // The stamped cells reach the file only on close: a failed close is a failed product.
        const long closed = qvRSClose(output.handle);
        // Cleared so that the destructor does not close it again.
        output.handle = nullptr;
        // A code from the masking itself is kept in preference to the close failure.
        if (closed != 0 && image.code == 0) {
          image.code = Failure(-1, "cannot write the masked product " + image.output + ": " +
                                       RasterReason());
        }
      }
    }
    if (image.code != 0) image.message = LastError();
    // Codes 0, -1, 0 over three images leave 0 here, so a caller looking for failures must go
    // through `images`.
    report.result = image.code;
    report.images.push_back(image);
    if (observer) observer(context, step, image);
    if (stopStep) break;
  }
  return report;
}

int32_t RunBatchStep(const BatchStepInfo& step, const char* sourceFolder, std::string& maskPath,
                     const char* workFolder, const char* driverName, const char* settingsPath) {
  // Tested before the call because building a std::string from a null pointer is undefined.
  if (sourceFolder == nullptr || workFolder == nullptr) return -1;
  return RunBatchStepReported(step, sourceFolder, maskPath, workFolder, driverName, settingsPath)
      .result;
}

const BatchStepInfo* FindBatchStep(int flagIndex) {
  for (const BatchStepInfo& step : BatchStepTable()) {
    // The table is a static constant, so the pointer stays valid after the return.
    if (step.flagIndex == flagIndex) return &step;
  }
  return nullptr;
}

}  // namespace quel
