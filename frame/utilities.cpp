// The library's exported utilities: output format by extension, raster presence, INI paths.
#include <cstring>
#include <string>

#include "frame/install_folders.h"
#include "quelModisProduction.h"
#include "quelRasterData.h"

namespace {

// GetIniEnv's callers pass a buffer of MAX_PATH bytes without saying so.
constexpr size_t kIniPathBufferSize = 260;

}  // namespace

extern "C" {

QUEL_API const char* GetOutImgFormate(const char* path) {
  try {
    return quel::DriverForOutputPath(path);
  } catch (...) {
    return "";
  }
}

QUEL_API int MakeSureImgIsExist(const char* path) {
  try {
    if (!path || !*path) return 0;
    void* dataset = qvRSOpen(path, 0, nullptr);
    if (!dataset) return 0;
    qvRSClose(dataset);
    return 1;
  } catch (...) {
    return 0;
  }
}

QUEL_API int32_t GetIniEnv(const char* name, char* out) {
  try {
    if (!name || !out) return -1;
    const std::string folder = quel::IniDir();
    if (folder.empty()) return -1;
    const std::string path = folder + "/" + name;
    if (path.size() + 1 > kIniPathBufferSize) return -1;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
