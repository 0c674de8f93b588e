/*
 * Builds the wording of failure messages and returns it; nothing is recorded here, so a caller
 * still has to pass the text to the last-error functions. Messages about creating, reading,
 * writing and layer access end with the raster library's reason as it stands at the call.
 */
#include "frame/failure_reasons.h"

#include "frame/last_error.h"

namespace quel {
namespace {

// Only 1 is singular: 0 gives "0 bands".
std::string Bands(int count) { return std::to_string(count) + (count == 1 ? " band" : " bands"); }

}  // namespace

std::string MissingArguments(const std::string& what) { return "no " + what; }

std::string MissingBand(int32_t band, const std::string& section, int bandCount) {
  const std::string named = section.empty() ? "" : " (\"" + section + "\")";
  return "band " + std::to_string(band) + named + " is missing: the raster has " + Bands(bandCount);
}

std::string TooFewBands(const std::string& product, int needed, int bandCount) {
  return product + " reads " + Bands(needed) + " but the raster has " + Bands(bandCount);
}

std::string UnknownDriver(const char* driverName) {
  // A null name has to be replaced first, since appending a null char pointer to a string is
  // undefined.
  return std::string("unknown output driver ") + (driverName ? driverName : "(none)");
}

std::string CannotCreate(const char* path) {
  return std::string("cannot create ") + (path ? path : "(no path)") + ": " + RasterReason();
}

std::string CannotRead(const std::string& what) {
  return "cannot read " + what + ": " + RasterReason();
}

std::string CannotWrite(const std::string& what) {
  return "cannot write " + what + ": " + RasterReason();
}

std::string PyramidLayerFailed(const std::string& what, long code) {
  return "cannot open the full-resolution layer of " + what + " (code " + std::to_string(code) +
         "): " + RasterReason();
}

}  // namespace quel
