// GDAL's reason for the last failure, to end an error message with.
#pragma once

#include <cpl_error.h>

#include <string>

namespace swath2grid {

// ": <message>" of this thread's last GDAL error (GDAL keeps one per thread); "" when none.
inline std::string GdalMessage() {
  const char* m = CPLGetLastErrorMsg();
  return (m && *m) ? std::string(": ") + m : std::string();
}

}  // namespace swath2grid
