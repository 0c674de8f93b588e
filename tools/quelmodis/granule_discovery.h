// The MODIS Level-1B granules in a folder tree, under either naming the front end accepts:
//   X.MOD021KM.hdf, X.MOD02HKM.hdf, X.MOD02QKM.hdf, X.MOD03.hdf (the granule is X), and
//   the archive names MOD021KM.A<yyyyddd>.<hhmm>.<collection>.<production>.hdf (MOD02HKM,
//   MOD02QKM, MOD03; MYD for Aqua), grouped into granules by platform, day and time.
#pragma once

#include <string>
#include <vector>

namespace quel::cli {

struct GranuleFiles {
  // The granule's name, which its products are named after: X, or for archive names the
  // platform, day and time ("MOD_A2026350_0300"); never holds a dot.
  std::string id;
  std::string folder;  // the folder that holds its files
  // Full paths in the library's order: 1 km, 500 m, 250 m, geolocation.
  std::string files[4];
  bool archiveNames = false;
};

struct GranuleScan {
  std::vector<GranuleFiles> granules;  // complete ones, sorted by id
  std::vector<std::string> problems;   // incomplete, ambiguous or repeated granules, a line each
};

// Help of grid's and batch's --granule.
inline constexpr const char* kGranuleOptionHelp =
    "The granule to work on when INPUT_DIR holds several (its name as `quelmodis granules` "
    "lists it, e.g. MOD_A2026350_0300)";

// The part of a file name that makes it one of a granule's four files: the granule's id and
// the file's place (0 1 km, 1 500 m, 2 250 m, 3 geolocation). False for any other name.
bool ParseGranuleFileName(const std::string& name, std::string* id, int* place,
                          bool* archiveName);

// The granules whose files are in `folder` itself.
GranuleScan FindGranulesIn(const std::string& folder);

// The granules in `root` and every folder below it (hidden folders left out); an id found in
// two folders is kept once, in the first, and the other named as a problem.
GranuleScan FindGranulesUnder(const std::string& root);

// The one granule of `folder` a grid or batch run works on: the one named `wanted`, or the only
// one when `wanted` is empty. False with a message naming what was found otherwise.
bool ChooseGranule(const GranuleScan& scan, const std::string& folder, const std::string& wanted,
                   GranuleFiles* chosen, std::string* error);

// A granule shown to the library as it expects one: a folder named after the granule holding
// "<id>.MOD021KM.hdf", ... (symbolic links to the files), in a fresh temporary folder of its own
// that goes with this object. A granule already named that way, alone in its folder, is shown
// as it is.
class PresentedGranule {
 public:
  PresentedGranule() = default;
  ~PresentedGranule();
  PresentedGranule(const PresentedGranule&) = delete;
  PresentedGranule& operator=(const PresentedGranule&) = delete;

  bool Present(const GranuleFiles& granule, std::string* error);
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string scratch_;  // the temporary folder made for the links; "" when none
};

// The input folder of a grid or batch run as the library is to see it: the folder's one granule
// (or `wanted`), presented. False with the message to print otherwise.
bool PresentInputGranule(const std::string& folder, const std::string& wanted,
                         PresentedGranule* presented, std::string* error);

}  // namespace quel::cli
