// A cheap look at an HDF4 file's frame before the gridding tool opens it: the HDF4 library
// reading a damaged file can crash the tool, and a file that is plainly not whole need not get
// that far.
#pragma once

#include <string>

namespace quel {

// True when the file starts with the HDF4 magic number and every data descriptor of its
// descriptor chain lies inside the file (which a truncated file fails). Otherwise false with
// the reason in *why ("0 bytes", "no HDF4 magic number", "truncated: ..."). Damage inside the
// data itself is not seen.
bool CheckHdf4Structure(const std::string& path, std::string* why);

}  // namespace quel
