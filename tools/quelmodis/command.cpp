#include "tools/quelmodis/command.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "quelImgProc.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"

namespace quel::cli {
namespace {

const char* const kTypeNames[] = {"same",   "byte",  "uint16",  "int16",
                                  "uint32", "int32", "float32", "float64"};

std::string Lower(const std::string& text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

// A type given as its name in any case or its number 1-7; "same" (0) only where allowed.
bool ParseType(const std::string& text, bool allowSame, int* type) {
  const std::string lower = Lower(text);
  for (int t = allowSame ? 0 : 1; t <= 7; ++t) {
    if (lower == kTypeNames[t] || (t > 0 && lower == std::to_string(t))) {
      *type = t;
      return true;
    }
  }
  return false;
}

const char* const kTypeList = "byte, uint16, int16, uint32, int32, float32, float64 or 1-7";

}  // namespace

OpenRaster::~OpenRaster() {
  if (dataset_) qvRSClose(dataset_);
}

bool OpenRaster::Open(const std::string& path, bool update, const std::string& what,
                      std::string* error) {
  dataset_ = qvRSOpen(path.c_str(), update ? QVRS_Update : QVRS_ReadOnly, nullptr);
  if (dataset_) return true;
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  *error = "cannot open " + what + " " + path +
           (!exists           ? " (no such file)"
            : update          ? " for update (not a raster, or not writable)"
                              : " (not a raster the raster library reads)");
  return false;
}

bool OutputOptions::Resolve(std::string* error) {
  resolvedType = 0;
  if (!type.empty() && !ParseType(type, allowSame, &resolvedType)) {
    *error = "unknown --type " + type + " (" + kTypeList + ")";
    return false;
  }
  if (!driver.empty()) {
    resolvedDriver = driver;
    if (!CheckDriver(&resolvedDriver, error)) return false;
  } else {
    const char* byExtension = GetOutImgFormate(path.c_str());
    resolvedDriver = byExtension && *byExtension ? byExtension : "GTiff";
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  if (path.empty()) {
    *error = "OUT is empty";
    return false;
  }
  if (fs::is_directory(path, ec)) {
    *error = "OUT " + path + " is a folder; give a file name inside it";
    return false;
  }
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    *error = "the folder of OUT does not exist: " + folder.string();
    return false;
  }
  return true;
}

bool CheckOutputFolder(const std::string& path, std::string* error) {
  std::error_code ec;
  if (path.empty() || (std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec))) {
    *error = "OUTPUT_DIR " + path + " is not a folder";
    return false;
  }
  return true;
}

bool CheckDriver(std::string* driver, std::string* error) {
  for (const char* known : {"GTiff", "HFA", "VELDORMSI"}) {
    if (Lower(*driver) == Lower(known) && qvRSGetDriverByName(known)) {
      *driver = known;
      return true;
    }
  }
  *error = "unknown --driver " + *driver + " (GTiff, HFA or VELDORMSI)";
  return false;
}

void AddOutputPath(CLI::App* cmd, OutputOptions* out, const std::string& help) {
  cmd->add_option("OUT", out->path, help)->required();
}

void AddTypeOption(CLI::App* cmd, OutputOptions* out, const std::string& defaultType,
                   bool allowSame) {
  out->type = defaultType;
  out->allowSame = allowSame;
  cmd->add_option("--type", out->type,
                  std::string("Output sample type: ") + kTypeList +
                      (allowSame ? ", or same (the first input's type)" : ""))
      ->type_name("TYPE")
      ->capture_default_str();
}

void AddDriverOption(CLI::App* cmd, OutputOptions* out) {
  cmd->add_option("--driver", out->driver,
                  "Output driver: GTiff, HFA or VELDORMSI; default from OUT's extension "
                  "(.tif, .img, .msi), else GTiff")
      ->type_name("DRIVER");
}

void AddOutputOptions(CLI::App* cmd, OutputOptions* out, const std::string& defaultType) {
  AddOutputPath(cmd, out);
  AddTypeOption(cmd, out, defaultType);
  AddDriverOption(cmd, out);
}

int ReportResult(const std::string& what, int32_t code, const std::string& output,
                 const char* reason) {
  if (code == 0) {
    std::printf("%s written to %s\n", what.c_str(), output.c_str());
    return 0;
  }
  if (IsStopProgress() || code == QUEL_ENGINE_STOPPED) {
    Fail(what + " stopped on request; " + output + " may be incomplete");
    return kStoppedStatus;
  }
  if (!reason) reason = quelGetLastErrorMsg();
  std::string message =
      what + " failed (code " + std::to_string(code) + ": " + quelCodeMeaning(code) + ")";
  if (reason && *reason) message += std::string(": ") + reason;
  return Fail(message);
}

}  // namespace quel::cli
