/*
 * Finds the files in an output folder that belong to the granules of an input folder. Both lookups
 * start from GranuleNames, which prefers Level-1B inputs and falls back to gridded images, and
 * then search by name plus a suffix pattern through FilesOf. An input folder that yields no names
 * gives an empty list.
 */
#include "tools/quelmodis/existing_outputs.h"

#include <set>

#include "batch/result_filing.h"
#include "quelSystem.h"
#include "swath/swath_gridding.h"

namespace quel::cli {
namespace {

std::vector<std::string> FilesOf(const std::vector<std::string>& granules, const std::string& folder,
                                 const std::string& suffixPattern) {
  std::vector<std::string> found;
  for (const std::string& granule : granules) {
    for (const std::string& file : quel::FindFiles(folder, granule + suffixPattern)) {
      found.push_back(file);
    }
  }
  return found;
}

}  // namespace

std::vector<std::string> GranuleNames(const std::string& inputFolder) {
  quel::SwathInputSet inputs;
  if (quel::FindSwathInputs(inputFolder, &inputs)) return {inputs.BaseName};
  // The set gives a granule with several matching files one entry, so its outputs are not listed
  // twice.
  std::set<std::string> names;
  for (const std::string& image : quel::FindFiles(inputFolder, "*.PRJ*")) {
    const std::string name = image.substr(image.find_last_of('/') + 1);
    // The last ".PRJ" in any case ends the name: "X.prj.hdr" gives "X", while a bare ".prj" is
    // skipped as nameless.
    const std::size_t at = quel::AsciiUpper(name).rfind(".PRJ");
    if (at != std::string::npos && at > 0) names.insert(name.substr(0, at));
  }
  return {names.begin(), names.end()};
}

std::vector<std::string> ExistingGriddedImages(const std::string& inputFolder,
                                               const std::string& outputFolder) {
  return FilesOf(GranuleNames(inputFolder), outputFolder, ".PRJ*");
}

std::vector<std::string> ExistingFiledProducts(const std::string& inputFolder,
                                               const std::string& outputFolder,
                                               const BatchFlags& flags) {
  const std::vector<std::string> granules = GranuleNames(inputFolder);
  std::vector<std::string> found;
  for (int i = 0; i < kBatchFlagCount; ++i) {
    if (flags[i] != 1) continue;
    for (const std::string& file :
         FilesOf(granules, outputFolder + "/" + quel::kFilingTags[i], ".*")) {
      found.push_back(file);
    }
  }
  return found;
}

}  // namespace quel::cli
