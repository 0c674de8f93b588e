// The HDF-EOS swath Vgroups of a file already written through the SD interface: a Vgroup named
// after the swath (class SWATH) holding "Geolocation Fields", "Data Fields" and "Swath
// Attributes" (class SWATH Vgroup), the first two listing their SDS by reference. Readers that
// know HDF-EOS find the fields, and the StructMetadata.0 dimension maps, through them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quel::sample {

struct SwathGroups {
  std::string name;
  std::vector<int32_t> geo_refs, data_refs;  // SDS references (SDidtoref)
};

// Adds the Vgroups to the closed HDF4 file at path; false with a message in *error.
bool WriteSwathGroups(const std::string& path, const SwathGroups& swath, std::string* error);

}  // namespace quel::sample
