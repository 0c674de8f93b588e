// The smallest file that passes the gridding driver's look at an HDF4 file's frame: the magic
// number and one descriptor block holding one unused slot. It holds no data: for fake tools.
#pragma once

#include <string>

namespace quel_test {

std::string Hdf4FrameBytes();

}  // namespace quel_test
