// Command line of swath2grid: one `-name=value` option per argument.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "swath/grid_compression.h"

namespace swath2grid {

// An option or value the tool does not accept: reported with exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Any other failure (unreadable input, missing SDS, failed write): exit status 1.
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Kernel { kNearest, kBilinear, kCubic };

// One entry of -sds: an SDS name and, per band of it in order, whether it is gridded.
// An entry without flags selects every band of the SDS.
struct SdsRequest {
  std::string name;
  std::vector<bool> flags;
  bool all_bands = false;
};

struct LonLat {
  double lon = 0.0;
  double lat = 0.0;
};

struct Options {
  std::string input;
  std::string geolocation;
  std::vector<SdsRequest> sds;
  std::string output;
  Kernel kernel = Kernel::kNearest;
  int projection = 0;                 // GCTP code
  std::array<double, 15> parameters{};  // GCTP parameters, angles in decimal degrees
  int spheroid = 12;                  // GCTP spheroid code
  bool has_window = false;
  LonLat upper_left, lower_right;
  bool physical = false;
  bool zenith_correction = false;
  bool keep_saturated = false;  // -ksat=1: saturated pixels stay 65533 instead of becoming fill
  const quel::modis::GridCodec* compression = &quel::modis::kDefaultGridCodec;  // -compress
  bool help = false;
  bool version = false;  // --version: print the program's version and stop
};

// Parses argv (without argv[0]). Throws UsageError.
Options ParseOptions(const std::vector<std::string>& args);

// The text printed by --help.
std::string UsageText();

}  // namespace swath2grid
