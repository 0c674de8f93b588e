// Reasons that several products give in the same words, for frame/last_error.h.
#pragma once

#include <cstdint>
#include <string>

namespace quel {

inline constexpr char kStopRequested[] = "stopped on request";
inline constexpr char kNoSettingsGiven[] =
    "neither a parameter file nor a parameter record was given";
inline constexpr char kNoOutBuffers[] = "out of memory: the block buffers cannot be had";

// `what` names the caller's missing arguments, e.g. "source raster, output path or driver name".
std::string MissingArguments(const std::string& what);
// band 7 ("NDVI Red Band") is missing: the raster has 4 bands; the section may be "".
std::string MissingBand(int32_t band, const std::string& section, int bandCount);
// ndvi reads 2 bands but the raster has 1 band
std::string TooFewBands(const std::string& product, int needed, int bandCount);
// The raster library's reason is added to each of these: say them right after the failed call.
std::string UnknownDriver(const char* driverName);
std::string CannotCreate(const char* path);
std::string CannotRead(const std::string& what);
std::string CannotWrite(const std::string& what);
// A failed pyramid-layer access, whose code is passed back.
std::string PyramidLayerFailed(const std::string& what, long code);

}  // namespace quel
