/*
 * Sorts what a run made into files to be filed and files of failed images. ListGriddingOutputs
 * recognises the gridding's files by name, while CollectRunOutputs takes the products from the
 * step reports without looking at the disk. The first one's list is the input of the second.
 */
#include "batch/run_outputs.h"

#include "quelSystem.h"

namespace quel {

namespace {

// "X.PRJ1KM.tif" gives "PRJ1KM": the part after the base name, before the extension.
std::string TagPart(const std::string& name) {
  const auto extension = name.find_last_of('.');
  if (extension == std::string::npos) return "";
  // For "X.PRJ1KM.tif" the dots are at 8 and 1, giving the 6 characters from 2. "X.tif" has no
  // second dot and ".tif" finds the same dot again, so both give "". "X.PRJ1KM.tif.aux.xml" gives
  // "AUX", so such side files are not listed.
  const auto start = name.find_last_of('.', extension == 0 ? 0 : extension - 1);
  if (start == std::string::npos || start >= extension) return "";
  return AsciiUpper(name.substr(start + 1, extension - start - 1));
}

}  // namespace

std::vector<std::string> ListGriddingOutputs(const std::string& workFolder) {
  std::vector<std::string> outputs;
  std::vector<DirEntry> entries;
  if (!ListFolder(workFolder, &entries)) return outputs;
  for (const DirEntry& entry : entries) {
    if (entry.isFolder || entry.name.empty() || entry.name[0] == '.') continue;
    const std::string tag = TagPart(entry.name);
    if (tag == "PRJ1KM" || tag == "PRJHKM" || tag == "PRJQKM") {
      outputs.push_back(workFolder + entry.name);
    }
  }
  return outputs;
}

RunOutputs CollectRunOutputs(const std::vector<std::string>& griddingOutputs,
                             const std::vector<BatchStepRun>& steps) {
  RunOutputs outputs;
  // These go in first: when a path occurs twice, PlanBatchFiling keeps the first entry whose flag
  // is set.
  for (const std::string& path : griddingOutputs) outputs.results.push_back({path, 0});
  for (const BatchStepRun& run : steps) {
    for (const StepImageResult& image : run.report.images) {
      if (image.skipped != StepSkip::None || image.output.empty()) continue;
      if (image.code == 0) {
        outputs.results.push_back({image.output, run.step->flagIndex});
      } else {
        outputs.failed.push_back(image.output);
      }
    }
  }
  return outputs;
}

}  // namespace quel
