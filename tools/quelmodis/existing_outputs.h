// What a grid or batch run would replace in its output folder: the files of the same granule
// already there, which these commands keep unless --overwrite (see NothingToOverwrite).
#pragma once

#include <string>
#include <vector>

#include "tools/quelmodis/demo_batch.h"

namespace quel::cli {

// The granule names of an input folder: the granule of its Level-1B files, or, for a folder
// of gridded images, the name before ".PRJ" of each.
std::vector<std::string> GranuleNames(const std::string& inputFolder);

// Gridded images (and their band tables) of the input's granule in `outputFolder`.
std::vector<std::string> ExistingGriddedImages(const std::string& inputFolder,
                                               const std::string& outputFolder);

// Files of the input's granule in the tag folders the batch files into with these flags (a
// step whose flag is 1).
std::vector<std::string> ExistingFiledProducts(const std::string& inputFolder,
                                               const std::string& outputFolder,
                                               const BatchFlags& flags);

}  // namespace quel::cli
