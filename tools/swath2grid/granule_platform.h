// The satellite a granule comes from, which chooses the emissive bands' constants.
#pragma once

#include <string>
#include <vector>

#include "swath/modis_bands.h"

namespace swath2grid {

struct GranulePlatform {
  std::string name;  // what the granule says ("" when nothing does)
  bool known = false;  // Terra or Aqua
  quel::modis::Platform platform = quel::modis::Platform::Terra;
};

// The platform an HDF file's metadata names: GDAL's items of the ECS inventory metadata
// (ASSOCIATEDPLATFORMSHORTNAME.1=Aqua; GDAL parses CoreMetadata.0 into such items), else a
// global attribute of that name or "Platform". `items` are GDAL's "KEY=VALUE" metadata of the
// file. Empty name when none of them says.
GranulePlatform PlatformFromMetadata(const std::vector<std::string>& items);

// The platform the file name gives: MOD0... Terra, MYD0... Aqua (archive and our own names);
// empty name otherwise.
GranulePlatform PlatformFromFileName(const std::string& path);

}  // namespace swath2grid
