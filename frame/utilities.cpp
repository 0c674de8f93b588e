// The library's exported utilities: output format by extension, raster presence, INI paths.
#include <cstring>
#include <string>

#include "frame/failure_reasons.h"
#include "frame/install_folders.h"
#include "frame/last_error.h"
#include "quelModisProduction.h"
#include "quelRasterData.h"

namespace {

// GetIniEnv's callers pass a buffer of MAX_PATH bytes without saying so.
constexpr size_t kIniPathBufferSize = 260;

}  // namespace

extern "C" {

QUEL_API const char* GetOutImgFormate(const char* path) {
  // Declared outside the lambda because the guarded call yields a 1 or 0 status, while the caller
  // needs the text.
  const char* driver = "";
  quel::GuardExport(1, 0, [&] {
    driver = quel::DriverForOutputPath(path);
    if (*driver) return 1;
    // A null path is replaced by a placeholder, since appending a null pointer to a std::string is
    // undefined.
    return quel::Failure(0, std::string("no output driver for the extension of ") +
                                (path ? path : "(no path)") + " (.tif, .msi or .img)");
  });
  return driver;
}

QUEL_API int MakeSureImgIsExist(const char* path) {
  return quel::GuardExport(1, 0, [&] {
    if (!path || !*path) return quel::Failure(0, quel::MissingArguments("path"));
    void* dataset = qvRSOpen(path, 0, nullptr);
    if (!dataset) {
      return quel::Failure(0, std::string("cannot open ") + path + ": " + quel::RasterReason());
    }
    // The handle only proves that the path opens, so it is released before reporting success.
    qvRSClose(dataset);
    return 1;
  });
}

QUEL_API int32_t GetIniEnv(const char* name, char* out) {
  return quel::GuardExport<int32_t>(0, -1, [&] {
    if (!name || !out) return quel::Failure(-1, quel::MissingArguments("name or output buffer"));
    const std::string folder = quel::IniDir();
    if (folder.empty()) return quel::Failure(-1, "the INI folder is not available");
    const std::string path = folder + "/" + name;
    // The added 1 counts the terminating null: a path of 259 characters needs 260 bytes and fits,
    // one of 260 needs 261 and is refused.
    if (path.size() + 1 > kIniPathBufferSize) {
      return quel::Failure(-1, "the INI path " + path + " does not fit in " +
                                   std::to_string(kIniPathBufferSize) + " bytes");
    }
    // Copies the terminator too, and runs only after every check, so a failure reported above
    // leaves the caller's buffer as it was.
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
  });
}

}  // extern "C"
