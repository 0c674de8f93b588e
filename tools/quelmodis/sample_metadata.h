// The metadata texts of the sample granule's files: the ECS inventory (CoreMetadata.0) and
// archive (ArchiveMetadata.0) blocks, and the HDF-EOS swath structure (StructMetadata.0) that
// tells readers which SDS are geolocation and data fields and how their dimensions map.
#pragma once

#include <string>
#include <vector>

namespace quel::sample {

// What the ECS blocks say about one file of the granule.
struct GranuleFacts {
  std::string short_name;        // MOD021KM, MYD02HKM, MOD03, ...
  std::string long_name;         // "MODIS/Terra Calibrated Radiances 5-Min L1B Swath 1km"
  std::string local_granule_id;  // the file's name
  std::string platform;          // Terra or Aqua
  std::string production;        // "2026-12-17T01:45:23.000Z"
  std::string begin_date, begin_time, end_date, end_time;  // "2026-12-16", "03:00:00.000000"
  std::string day_night;         // Day, Night or Both
  int orbit = 0;
  double equator_crossing_longitude = 0.0;
  std::string equator_crossing_date, equator_crossing_time;
  double north = 0.0, south = 0.0, east = 0.0, west = 0.0;
  // G-ring: the granule's corners, clockwise.
  std::vector<double> gring_latitude, gring_longitude;
  std::vector<std::string> parameters;  // measured parameters: the file's science SDS names
  std::vector<std::string> inputs;      // input granules
  bool geolocation_product = false;     // MOD03: archive coordinates without a rectangle group
};

std::string CoreMetadata(const GranuleFacts& facts);
std::string ArchiveMetadata(const GranuleFacts& facts);

// One swath of a file, as HDF-EOS describes it.
struct SwathField {
  std::string name;
  std::string type;                   // DFNT_UINT16, DFNT_FLOAT32, ...
  std::vector<std::string> dimensions;  // without the ":<swath>" suffix the SDS carries
};

struct SwathDimensionMap {
  std::string geo_dimension, data_dimension;
  int offset, increment;
};

struct SwathStructure {
  std::string name;  // MODIS_SWATH_Type_L1B, MODIS_Swath_Type_GEO
  std::vector<std::pair<std::string, int>> dimensions;  // in first-use order
  std::vector<SwathDimensionMap> maps;
  std::vector<SwathField> geo_fields, data_fields;

  // Adds a field, and its dimensions not yet known; false when a known dimension would change
  // size (HDF4 shares same-named dimensions, so that cannot be written either).
  bool Add(bool geolocation, const SwathField& field, const std::vector<int>& sizes);
};

std::string StructMetadata(const SwathStructure& swath);

}  // namespace quel::sample
