/*
 * Finds installation folders through the environment library, maps between output drivers and file
 * extensions, and converts captions to GBK. Folders are looked up afresh at each call, and a null
 * from the lookup becomes an empty string, which SampleDir and then ResolveSampleDir take as
 * unavailable. The caption cache is the one piece of changing state, shared by all threads under a
 * lock.
 */
#include "frame/install_folders.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "quelBaseEnv.h"
#include "quelSystem.h"

namespace quel {
namespace {

const char kSampleToken[] = "[$SampleDir]";

struct ExtensionDriver {
  const char* extension;
  const char* driver;
};
constexpr ExtensionDriver kFormats[] = {{".tif", "GTiff"}, {".msi", "VELDORMSI"}, {".img", "HFA"}};

}  // namespace

std::string ProgramDir() {
  const QuelEnvDirectories* dirs = GetEnvDirectories();
  return dirs ? std::string(dirs->ProgramDir) : std::string();
}

std::string TempDir() {
  const QuelEnvDirectories* dirs = GetEnvDirectories();
  return dirs ? std::string(dirs->TempDir) : std::string();
}

std::string IniDir() {
  const char* dir = GetEnvDirectory(IniDirKind);
  return dir ? std::string(dir) : std::string();
}

std::string SampleDir() {
  const std::string program = ProgramDir();
  const std::string::size_type slash = program.rfind('/');
  if (slash == std::string::npos) return std::string();
  return program.substr(0, slash + 1) + "Sample";
}

std::string ResolveSampleDir(const std::string& value) {
  // sizeof counts the terminating zero, so 1 comes off to leave the token's 12 characters;
  // "[$SampleDir]/a.tif" then keeps "/a.tif".
  const size_t tokenLength = sizeof kSampleToken - 1;
  if (value.compare(0, tokenLength, kSampleToken) != 0) return value;
  const std::string sample = SampleDir();
  if (sample.empty()) return value;
  return sample + value.substr(tokenLength);
}

const char* OutputExtensionForDriver(const std::string& driverName) {
  for (const ExtensionDriver& f : kFormats) {
    if (driverName == f.driver) return f.extension;
  }
  return "";
}

const char* DriverForOutputPath(const char* path) {
  if (!path) return "";
  const char* dot = std::strrchr(path, '.');
  // Without a dot the whole path is compared, which cannot match because every table entry starts
  // with one.
  const char* extension = dot ? dot : path;
  for (const ExtensionDriver& f : kFormats) {
    if (std::strcmp(extension, f.extension) == 0) return f.driver;
  }
  return "";
}

const char* Caption(const char* utf8) {
  static std::mutex mutex;
  static auto* cache = new std::map<std::string, std::unique_ptr<std::string>>;  // never freed:
  // the pointers handed out stay valid until the process ends
  if (!utf8) return "";
  std::lock_guard<std::mutex> lock(mutex);
  // The lookup inserts an empty slot for a new caption; if the conversion throws, the slot stays
  // empty and the next call tries again.
  auto& slot = (*cache)[utf8];
  if (!slot) slot = std::make_unique<std::string>(quel::Utf8ToGbk(utf8));
  return slot->c_str();
}

}  // namespace quel
