// Silencing GDAL at the boundary, the thread's last failure message, and one-time set-up.
#include <cpl_conv.h>
#include <cpl_error.h>

#include <mutex>

#include "platform/raster/raster_internal.h"

namespace quel::raster {
namespace {

std::string& LastError() {
  thread_local std::string message;
  return message;
}

thread_local unsigned long g_gdalFailures = 0;

void CPL_STDCALL RecordError(CPLErr level, CPLErrorNum, const char* message) {
  if (level < CE_Failure) return;
  ++g_gdalFailures;
  if (message) LastError() = message;
}

}  // namespace

void SetLastError(const std::string& message) { LastError() = message; }

unsigned long GdalFailureCount() { return g_gdalFailures; }

QuietErrors::QuietErrors() { CPLPushErrorHandler(RecordError); }
QuietErrors::~QuietErrors() { CPLPopErrorHandler(); }

void EnsureInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    // GDAL's default cache (a share of RAM) costs page faults for no gain here: the cell
    // caches hold what cell loops reuse.
    if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr)) GDALSetCacheMax64(64LL << 20);
  });
}

}  // namespace quel::raster

extern "C" QUEL_API const char* qvRSGetLastErrorMsg(void) {
  try {
    return quel::raster::LastError().c_str();
  } catch (...) {
    return "";
  }
}
