// What a front end chooses for the rasters it has the library write: creation options for every
// raster qvRSCreate makes next, GDAL configuration options, and the finishing steps after the
// write (a cloud-optimized copy, overviews).
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/raster/raster_internal.h"

namespace quel::raster {
namespace {

std::mutex g_optionsLock;
// Hands out the one list by reference without locking, so callers hold g_optionsLock for as long
// as they touch the result.
CPLStringList& SharedOptions() {
  static CPLStringList options;
  return options;
}

// Collects every message GDAL gives in a scope, warnings included: option checks only warn.
struct MessageCollector {
  std::string text;
  static void CPL_STDCALL Collect(CPLErr level, CPLErrorNum, const char* message) {
    auto* self = static_cast<MessageCollector*>(CPLGetErrorHandlerUserData());
    if (!self || level < CE_Warning || !message) return;
    self->text += (self->text.empty() ? "" : "; ") + std::string(message);
  }
  // Handlers form a per-thread stack, so collectors must end in reverse order on the thread that
  // made them. While one is on top, GDAL's messages go to it and not to the handler below.
  MessageCollector() { CPLPushErrorHandlerEx(Collect, this); }
  ~MessageCollector() { CPLPopErrorHandler(); }
  MessageCollector(const MessageCollector&) = delete;
  MessageCollector& operator=(const MessageCollector&) = delete;
};

GDALDriver* GdalDriverNamed(const char* name) {
  EnsureInitialised();
  if (!name) return nullptr;
  // The raster library's own names first (VELDORMSI is ENVI), then GDAL's (COG).
  void* ours = qvRSGetDriverByName(name);
  const char* gdalName = name;
  // The handle only tells whether the library knows the name; just VELDORMSI is translated, and
  // other names go to GDAL as given.
  if (ours) gdalName = std::string(name) == "VELDORMSI" ? "ENVI" : name;
  return GetGDALDriverManager()->GetDriverByName(gdalName);
}

// Every entry is NAME=VALUE; false with the first that is not as the last error.
bool AllNameValue(const char* const* options) {
  for (const char* const* o = options; o && *o; ++o) {
    char* key = nullptr;
    // The value points into the entry itself while the key is a fresh allocation, so only the key
    // is freed. "TILED=" passes with an empty value; "TILED" and "=YES" do not.
    const char* value = CPLParseNameValue(*o, &key);
    const bool named = key && *key && value;
    CPLFree(key);
    if (!named) {
      SetLastError(std::string("a creation option is NAME=VALUE: ") + *o);
      return false;
    }
  }
  return true;
}

}  // namespace

CPLStringList SharedCreationOptions() {
  std::lock_guard<std::mutex> lock(g_optionsLock);
  // A copy made under the lock, so a raster being created keeps its options when another thread
  // replaces the list.
  return CPLStringList(SharedOptions());
}

}  // namespace quel::raster

using namespace quel::raster;

extern "C" {

// Replaces the whole list rather than adding to it; a null or empty list clears it.
QUEL_API long qvRSSetCreationOptions(const char* const* options) {
  return Guarded<long>(1, [&]() -> long {
    // Every entry is checked before anything changes, so a malformed one leaves the previous
    // options in force.
    if (!AllNameValue(options)) return 1;
    CPLStringList next;
    for (const char* const* o = options; o && *o; ++o) {
      char* key = nullptr;
      const char* value = CPLParseNameValue(*o, &key);
      // A repeated name overwrites the earlier entry: COMPRESS=LZW followed by COMPRESS=DEFLATE
      // leaves DEFLATE.
      next.SetNameValue(key, value);
      CPLFree(key);
    }
    std::lock_guard<std::mutex> lock(g_optionsLock);
    SharedOptions() = next;
    return 0;
  });
}

QUEL_API long qvRSValidateCreationOptions(const char* driver, const char* const* options) {
  return Guarded<long>(1, [&]() -> long {
    GDALDriver* gdal = GdalDriverNamed(driver);
    if (!gdal) {
      SetLastError(std::string("unknown raster driver: ") + (driver ? driver : "(null)"));
      return 1;
    }
    if (!AllNameValue(options)) return 1;
    MessageCollector messages;
    const int valid = GDALValidateCreationOptions(gdal, const_cast<char**>(options));
    // A warning refuses the options even when GDAL returns true.
    if (valid && messages.text.empty()) return 0;
    SetLastError(messages.text.empty() ? "creation options refused by the driver" : messages.text);
    return 1;
  });
}

QUEL_API long qvRSSetConfigOption(const char* key, const char* value) {
  return Guarded<long>(1, [&]() -> long {
    if (!key || !*key) {
      SetLastError("qvRSSetConfigOption: no key");
      return 1;
    }
    // The setting holds for the whole process, not just this thread; a null value removes it.
    CPLSetConfigOption(key, value);
    return 0;
  });
}

QUEL_API long qvRSCopyAsCOG(const char* source, const char* destination,
                            const char* const* options) {
  return Guarded<long>(1, [&]() -> long {
    if (!source || !*source || !destination || !*destination) {
      SetLastError("qvRSCopyAsCOG: no source or destination");
      return 1;
    }
    GDALDriver* cog = GdalDriverNamed("COG");
    if (!cog) {
      SetLastError("GDAL driver not available: COG");
      return 1;
    }
    auto* from = static_cast<GDALDataset*>(
        GDALOpenEx(source, GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!from) {
      SetLastError(std::string("not a raster or not readable: ") + source);
      return 1;
    }
    // A copy can be returned although an error was reported on the way, so the failure count is
    // compared as well as the pointer.
    const unsigned long before = GdalFailureCount();
    GDALDataset* copy =
        cog->CreateCopy(destination, from, FALSE, const_cast<char**>(options), nullptr, nullptr);
    GDALClose(from);
    // Closing can still write and fail, so both handles are closed before the count is read and
    // the destination removed.
    if (copy) GDALClose(copy);
    if (!copy || GdalFailureCount() != before) {
      RemoveFailedCreation(destination);
      if (!copy) SetLastError(std::string("cannot write the cloud-optimized copy ") + destination);
      return 1;
    }
    return 0;
  });
}

QUEL_API int qvRSBuildOverviews(const char* path) {
  return Guarded<int>(-1, [&]() -> int {
    if (!path || !*path) {
      SetLastError("qvRSBuildOverviews: no path");
      return -1;
    }
    EnsureInitialised();
    auto* ds = static_cast<GDALDataset*>(
        GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, nullptr, nullptr));
    if (!ds) {
      SetLastError(std::string("cannot open for update: ") + path);
      return -1;
    }
    const unsigned long before = GdalFailureCount();
    // Halvings until the level's smaller side is under 256 cells.
    std::vector<int> levels;
    const int side = std::min(ds->GetRasterXSize(), ds->GetRasterYSize());
    // The test looks at the size of the level before, rounded up. A smaller side of 1000 gives
    // 1000, then 500, then 250: levels 2 and 4 are built, the last with 250 cells on that side,
    // and 8 is not. A side under 256 gives no levels, and BuildOverviews is then skipped, since an
    // empty list would make it delete existing overviews.
    for (int level = 2; (side + level / 2 - 1) / (level / 2) >= 256; level *= 2) {
      levels.push_back(level);
    }
    // Nearest keeps the class codes (no data, water, cloud) exact in every level.
    const CPLErr built =
        levels.empty() ? CE_None
                       : ds->BuildOverviews("NEAREST", static_cast<int>(levels.size()),
                                            levels.data(), 0, nullptr, nullptr, nullptr);
    // Closed before the count is checked because pending writes may fail only here.
    GDALClose(ds);
    if (built != CE_None || GdalFailureCount() != before) {
      SetLastError(std::string("cannot build the overviews of ") + path + ": " +
                   qvRSGetLastErrorMsg());
      return -1;
    }
    return static_cast<int>(levels.size());
  });
}

}  // extern "C"
