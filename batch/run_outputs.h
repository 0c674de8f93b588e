// What a batch run made, read from its own reports: the gridding's outputs and each image's
// product, sorted into results and files of failed images.
#pragma once

#include <string>
#include <vector>

#include "batch/batch_driver.h"
#include "batch/result_filing.h"

namespace quel {

// The gridding's outputs in the run's fresh work folder: files named "<base>.PRJ<resolution>.*"
// (images and band tables), the tag at its place after the base name. Hidden names (scratch
// files) are never outputs.
std::vector<std::string> ListGriddingOutputs(const std::string& workFolder);

// Results: the gridding's outputs (flag 0) and the product of every image whose code is 0 (its
// step's flag); failed: the product path of every other image that was worked on.
RunOutputs CollectRunOutputs(const std::vector<std::string>& griddingOutputs,
                             const std::vector<BatchStepRun>& steps);

}  // namespace quel
