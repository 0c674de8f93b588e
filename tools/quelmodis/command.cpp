#include "tools/quelmodis/command.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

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

namespace fs = std::filesystem;

// `path` with its extension replaced, as the drivers name the files beside a raster.
std::string WithExtension(const std::string& path, const char* extension) {
  return fs::path(path).replace_extension(extension).string();
}

bool HasExtension(const std::string& path, const char* extension) {
  return Lower(fs::path(path).extension().string()) == extension;
}

// The files a driver writes for an output: the raster, and its label or spill file.
std::vector<std::string> FilesWritten(const std::string& output, const std::string& driver) {
  std::vector<std::string> files{output};
  if (driver == "VELDORMSI") files.push_back(WithExtension(output, ".hdr"));
  if (driver == "HFA") files.push_back(WithExtension(output, ".ige"));
  return files;
}

// The files an input may consist of, by its extension: the raster, and the label (".msi" and
// ".img" rasters may have an ENVI label) or spill file beside it.
std::vector<std::string> FilesRead(const std::string& input) {
  std::vector<std::string> files{input};
  if (HasExtension(input, ".msi") || HasExtension(input, ".img")) {
    files.push_back(WithExtension(input, ".hdr"));
  }
  if (HasExtension(input, ".img")) files.push_back(WithExtension(input, ".ige"));
  return files;
}

// One file by any path: for existing files the file system's identity (links included);
// otherwise the canonical paths, so that an output not yet written is compared too.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  if (fs::exists(a, ea) && fs::exists(b, eb)) return fs::equivalent(a, b, ea) && !ea;
  const fs::path ca = fs::weakly_canonical(a, ea);
  const fs::path cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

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

bool OutputOptions::Resolve(const std::vector<std::string>& inputs, std::string* error) {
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
  return OutputIsNoInput("OUT", path, resolvedDriver, inputs, error);
}

bool OutputIsNoInput(const std::string& what, const std::string& output, const std::string& driver,
                     const std::vector<std::string>& inputs, std::string* error) {
  const std::vector<std::string> written = FilesWritten(output, driver);
  for (const std::string& input : inputs) {
    if (input.empty()) continue;
    for (const std::string& read : FilesRead(input)) {
      for (const std::string& file : written) {
        if (!SameFile(file, read)) continue;
        const std::string target =
            read == input ? "the input " + input : read + ", a file of the input " + input;
        *error = what + " " + output +
                 (file == output && read == input
                      ? " is the input " + input
                      : (file == output ? "" : " (its file " + file + ")") + " would overwrite " +
                            target) +
                 "; an output must not overwrite an input";
        return false;
      }
    }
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
