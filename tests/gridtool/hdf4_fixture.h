// Small HDF4 files shaped like Level-1B and geolocation granules, written through the HDF4 API:
// plain SDS files, or HDF-EOS swath files (StructMetadata.0 and the swath's Vgroups), so that
// the gridding tool is tested on the layouts real files have.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fixture {

// HDF number types (DFNT_*), named here so that tests need not include the HDF4 headers, whose
// FAIL and SUCCEED macros clash with the test framework's.
enum class Type { kText, kUInt8, kInt8, kUInt16, kInt16, kFloat32, kFloat64 };

// An attribute: text when `type` is kText, else `numbers` in that type.
struct Attribute {
  std::string name;
  Type type = Type::kText;
  std::string text;
  std::vector<double> numbers;
};

Attribute Text(const std::string& name, const std::string& text);
Attribute Numbers(const std::string& name, Type type, const std::vector<double>& numbers);

struct Sds {
  std::string name;
  Type type = Type::kUInt16;
  std::vector<int> dims;                 // slowest first: [bands,] lines, columns
  std::vector<std::string> dim_names;    // without the swath suffix
  std::vector<double> values;            // dims' product, in storage order
  std::vector<Attribute> attributes;
  bool geolocation_field = false;        // in the swath's "Geolocation Fields"
};

struct File {
  std::string swath;  // swath name: the dimensions' suffix, and with `eos` the swath itself
  bool eos = false;   // an HDF-EOS swath file rather than a plain SDS file
  std::vector<Attribute> globals;
  std::vector<Sds> sds;
};

// Writes `file` to `path`; false (with the reason in *error) when the HDF4 library refuses.
bool Write(const std::string& path, const File& file, std::string* error);

// An EV_ SDS of `bands` bands (0: no band dimension) over `lines` x `columns` at 1 km, with the
// attributes of real files: band_names (unless empty), valid_range 0..32767, _FillValue 65535,
// radiance and, for reflective SDS, reflectance and corrected-counts scales. `count` gives the
// count of (band, line, column).
Sds EvSds(const std::string& name, const std::string& band_dim, int bands,
          const std::string& band_names, bool reflective, int lines, int columns,
          const std::function<double(int, int, int)>& count);

// Every band's radiance and reflectance scale and offset in EvSds files.
constexpr double kRadianceScale = 0.0008, kRadianceOffset = 1500.0;
constexpr double kReflectanceScale = 5.0e-5, kReflectanceOffset = 300.0;

// A geolocation file (MOD03 layout) of `scans` 10-line scans x `columns`: latitude falling by
// 0.009 degree per line from 36.5, longitude rising by 0.0112 degree per column from 105.2,
// height 1200 m, solar zenith 40 degrees. As an HDF-EOS swath, latitude and longitude are its
// geolocation fields, which GDAL leaves out of its subdataset list.
File Geolocation(int scans, int columns, bool eos);

// CoreMetadata.0 holding the inventory metadata readers parse (short name, platform).
std::string CoreMetadata(const std::string& short_name, const std::string& platform);

}  // namespace fixture
