/*
 * Gives the commands their common output options, raster opening, driver and type checks, and
 * result reporting. The Add functions bind parser options to an OutputOptions. After parsing,
 * Resolve turns the text into resolvedDriver and resolvedType and refuses a bad target before
 * anything is written. Produce relies on those resolved values, so it must come after Resolve; it
 * runs the export and passes the code to ReportResult, which records the outcome and gives the
 * exit status. One quiet flag, set through SetQuiet, governs the success message and the silencing
 * of standard output.
 */
#include "tools/quelmodis/command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "quelImgProc.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"
#include "tools/quelmodis/front_end.h"

namespace quel::cli {
namespace {

// The index is the type number, so the order must not change: ParseType returns the position, and
// position 0 stands for same.
const char* const kTypeNames[] = {"same",   "byte",  "uint16",  "int16",
                                  "uint32", "int32", "float32", "float64"};

// Changes just the letters A to Z, so the result does not depend on the locale.
std::string Lower(const std::string& text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

// A type given as its name in any case or its number 1-7; "same" (0) only where allowed.
bool ParseType(const std::string& text, bool allowSame, int* type) {
  // Float32 and 6 both give 6. The digit 0 is refused even where same is allowed, since same is
  // accepted by name alone. On failure *type is left untouched.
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
  // Replaces rather than appends: out/a.img with .ige gives out/a.ige, and a name without an
  // extension gains one.
  return fs::path(path).replace_extension(extension).string();
}

bool HasExtension(const std::string& path, const char* extension) {
  return Lower(fs::path(path).extension().string()) == extension;
}

// The files a driver writes for an output: the raster, and its label or spill file.
std::vector<std::string> FilesWritten(const std::string& output, const std::string& driver) {
  // The raster comes first under exactly the name given; OutputIsNoInput compares with that name
  // to choose its wording.
  std::vector<std::string> files{output};
  if (driver == "VELDORMSI") files.push_back(WithExtension(output, ".hdr"));
  if (driver == "HFA") files.push_back(WithExtension(output, ".ige"));
  return files;
}

// The files an input may consist of, by its extension: the raster, and the label (".msi" and
// ".img" rasters may have an ENVI label) or spill file beside it.
std::vector<std::string> FilesRead(const std::string& input) {
  // Lists candidates by name without looking whether they exist, so a side file can clash even
  // before it has been created.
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
  // An error from either method counts as not the same file. equivalent needs files that exist, so
  // as soon as one of the two is absent the canonical paths decide.
  std::error_code ea, eb;
  if (fs::exists(a, ea) && fs::exists(b, eb)) return fs::equivalent(a, b, ea) && !ea;
  const fs::path ca = fs::weakly_canonical(a, ea);
  const fs::path cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

// "a, b or c" (or "a, b and c")
std::string ListInWords(const std::vector<std::string>& items, const char* last = " or ") {
  // The last separator is used just before the final item: one item stands alone, two give "a or
  // b", three give "a, b or c".
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
  }
  return text;
}

// The raster library's calls take null-terminated lists of C strings.
std::vector<const char*> CStrings(const std::vector<std::string>& texts) {
  // The pointers borrow from texts, which must outlive the list and stay unchanged. An empty input
  // still gives a valid list holding just the terminator.
  std::vector<const char*> list;
  for (const std::string& t : texts) list.push_back(t.c_str());
  list.push_back(nullptr);
  return list;
}

// Shared by the whole program; it has to be set before a QuietStdout is constructed for that
// object to take effect.
bool g_quiet = false;

}  // namespace

void SetQuiet(bool quiet) {
  g_quiet = quiet;
  // The terminal bar is the progress library's; -q hides it, otherwise it follows stderr.
  QuelSetProgressDisplay(quiet ? 0 : -1);
}

bool Quiet() { return g_quiet; }

// Redirects the file descriptor and not just the stream, so text written by libraries is silenced
// too. Flushing first sends what was already buffered to the real output.
QuietStdout::QuietStdout() {
  if (!g_quiet) return;
  std::fflush(stdout);
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) return;
  saved_ = ::dup(STDOUT_FILENO);
  // Redirects just when the original descriptor could be saved; otherwise there would be no way
  // back, and output simply stays visible.
  if (saved_ >= 0) ::dup2(nowhere, STDOUT_FILENO);
  ::close(nowhere);
}

QuietStdout::~QuietStdout() {
  if (saved_ < 0) return;
  // Must come before the descriptor is restored: text buffered during the silence still goes to
  // /dev/null and does not surface afterwards.
  std::fflush(stdout);
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

OpenRaster::~OpenRaster() {
  if (dataset_) qvRSClose(dataset_);
}

bool OpenRaster::Open(const std::string& path, bool update, const std::string& what,
                      std::string* error) {
  dataset_ = qvRSOpen(path.c_str(), update ? QVRS_Update : QVRS_ReadOnly, nullptr);
  if (dataset_) return true;
  std::error_code ec;
  // Looked up after the failure, just to choose between a missing file and one that cannot be
  // opened as a raster.
  const bool exists = std::filesystem::exists(path, ec);
  *error = "cannot open " + what + " " + path +
           (!exists           ? " (no such file)"
            : update          ? " for update (not a raster, or not writable)"
                              : " (not a raster the raster library reads)");
  return false;
}

// Checks type, driver, path, creation options and clashes in that order and stops at the first
// problem, with the text in *error. It writes no raster, so it can refuse without leaving anything
// behind.
bool OutputOptions::Resolve(const std::vector<std::string>& inputs, std::string* error) {
  resolvedType = 0;
  // An empty type is not an error: resolvedType then stays 0.
  if (!type.empty() && !ParseType(type, allowSame, &resolvedType)) {
    *error = "unknown --type " + type + " (" + kTypeList + ")";
    return false;
  }
  if (!driver.empty()) {
    resolvedDriver = driver;
    // Also rewrites the name to its canonical spelling, gtiff to GTiff. The exact comparisons with
    // COG, HFA and VELDORMSI further on depend on that.
    if (!CheckDriver(&resolvedDriver, error, true)) return false;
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
  // A bare file name has an empty parent and means the current folder, so there is nothing to
  // check.
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    *error = "the folder of OUT does not exist: " + folder.string();
    return false;
  }
  if (resolvedDriver == "COG" && overviews) {
    *error = "--overviews is for GTiff, HFA and VELDORMSI: a COG has overviews of its own "
             "(--co OVERVIEWS=NONE leaves them out)";
    return false;
  }
  // Checked against the resolved driver, so this has to follow the driver step. The temporary
  // pointer list lives until the whole condition has been evaluated.
  if (!creationOptions.empty() &&
      qvRSValidateCreationOptions(resolvedDriver.c_str(), CStrings(creationOptions).data()) != 0) {
    *error = "--co refused by the " + resolvedDriver + " driver: " + qvRSGetLastErrorMsg();
    return false;
  }
  // Independent of --overwrite and placed before that test: permission to replace an output does
  // not extend to the inputs.
  if (!OutputIsNoInput("OUT", path, resolvedDriver, inputs, error)) return false;
  if (!overwrite && fs::exists(path, ec)) {
    return NothingToOverwrite("OUT exists already", {path}, error);
  }
  return true;
}

// Runs the export through the callback and adds the finishing steps, each of which is taken just
// when what came before succeeded.
int OutputOptions::Produce(const std::string& what, const Export& write,
                           const std::function<const char*()>& reason) const {
  // COG is written by copying a finished raster: the export writes a GTiff beside OUT first.
  const bool cog = resolvedDriver == "COG";
  // For out.tif the intermediate is out.tif.part.tif, in the same folder as the output.
  const std::string target = cog ? path + ".part.tif" : path;
  const std::vector<const char*> options = CStrings(creationOptions);
  // The options were validated for the resolved driver, so for COG they do not fit the
  // intermediate GTiff; they are kept for the copy step. The setting is cleared after the export
  // so that it does not reach later rasters.
  qvRSSetCreationOptions(cog ? nullptr : options.data());
  const int32_t code = write(target.c_str(), cog ? "GTiff" : resolvedDriver.c_str());
  qvRSSetCreationOptions(nullptr);
  // Asked for right after the export, before the removal of the intermediate file makes further
  // library calls.
  const char* why = code != 0 && reason ? reason() : nullptr;
  std::string finishing;
  if (code == 0 && cog) {
    if (qvRSCopyAsCOG(target.c_str(), path.c_str(), options.data()) != 0) {
      finishing = std::string("cannot write the cloud-optimized GeoTIFF: ") + qvRSGetLastErrorMsg();
    }
  }
  // Done whether the export and the copy succeeded or not, so the intermediate does not stay
  // behind.
  if (cog) qvRSRemoveRaster(target.c_str());
  if (code == 0 && finishing.empty() && overviews && qvRSBuildOverviews(path.c_str()) < 0) {
    finishing = qvRSGetLastErrorMsg();
  }
  // Reached when the export itself returned 0 but a later step failed; without this the code 0
  // would be reported as success.
  if (!finishing.empty()) return Fail(what + " failed: " + finishing);
  return ReportResult(what, code, path, why);
}

bool NothingToOverwrite(const std::string& what, const std::vector<std::string>& existing,
                        std::string* error) {
  if (existing.empty()) return true;
  // A few names say enough; the count says the rest.
  constexpr size_t kNamed = 4;
  std::vector<std::string> named(existing.begin(),
                                 existing.begin() + std::min(existing.size(), kNamed));
  // Six existing files give four names and "2 more", joined as "a, b, c, d and 2 more".
  if (existing.size() > kNamed) named.push_back(std::to_string(existing.size() - kNamed) + " more");
  *error = what + ": " + ListInWords(named, " and ") +
           " (--overwrite replaces " + (existing.size() == 1 ? "it" : "them") + ")";
  return false;
}

// Compares each file the output will write with each file an input may consist of, side files
// included. Writing scene.msi with VELDORMSI is refused when scene.img is an input, because both
// may use scene.hdr.
bool OutputIsNoInput(const std::string& what, const std::string& output, const std::string& driver,
                     const std::vector<std::string>& inputs, std::string* error) {
  const std::vector<std::string> written = FilesWritten(output, driver);
  for (const std::string& input : inputs) {
    // An empty name stands for an optional input that was not given.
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
  // A path that does not exist yet passes; just an empty name or an existing non-folder is
  // refused.
  if (path.empty() || (std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec))) {
    *error = "OUTPUT_DIR " + path + " is not a folder";
    return false;
  }
  return true;
}

bool CheckDriver(std::string* driver, std::string* error, bool allowCog) {
  for (const char* known : {"GTiff", "HFA", "VELDORMSI"}) {
    // The name must match in any case and the driver must also be registered with the raster
    // library. On success the caller's string takes the canonical spelling.
    if (Lower(*driver) == Lower(known) && qvRSGetDriverByName(known)) {
      *driver = known;
      return true;
    }
  }
  // Accepted just where the caller allows it, because COG needs the two-step writing done in
  // Produce.
  if (allowCog && Lower(*driver) == "cog") {
    *driver = "COG";
    return true;
  }
  *error = "unknown --driver " + *driver + (allowCog ? " (GTiff, COG, HFA or VELDORMSI)"
                                                     : " (GTiff, HFA or VELDORMSI)");
  return false;
}

CLI::Validator Choice(const std::vector<std::pair<std::string, int>>& choices) {
  std::vector<std::string> names;
  for (const auto& choice : choices) names.push_back(choice.first);
  // The lambda captures copies, since the validator is used after this function has returned. An
  // empty result means success to the parser.
  return CLI::Validator(
      [choices, names](std::string& value) -> std::string {
        for (const auto& choice : choices) {
          if (Lower(value) == Lower(choice.first)) {
            // The name is replaced by its number as text, so the option can be bound to an int.
            value = std::to_string(choice.second);
            return "";
          }
        }
        return value + " is not one of " + ListInWords(names);
      },
      "");
}

CLI::Validator FiniteNumber() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        const char* begin = value.c_str();
        char* end = nullptr;
        // An overflowing value reads as infinite.
        const double v = std::strtod(begin, &end);
        // Refuses text without a number, trailing characters as in 12abc, and infinite or NaN
        // values; 1e999 overflows to infinity and is refused too. The text itself is left for the
        // parser to convert.
        if (end == begin || *end != '\0' || !std::isfinite(v))
          return value + " is not a finite number";
        return "";
      },
      "");
}

void AddOutputPath(CLI::App* cmd, OutputOptions* out, const std::string& help) {
  cmd->add_option("OUT", out->path, help)->required();
}

void AddTypeOption(CLI::App* cmd, OutputOptions* out, const std::string& defaultType,
                   bool allowSame) {
  // Set before the option is added so that capture_default_str shows it in the help. allowSame is
  // stored because the text is parsed later, in Resolve.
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
                  "Output driver: GTiff, COG (cloud-optimized GeoTIFF), HFA or VELDORMSI; "
                  "default from OUT's extension (.tif, .img, .msi), else GTiff")
      ->type_name("DRIVER");
  // allow_extra_args(false) limits each --co to one value; otherwise the list option would also
  // take the positional arguments that follow it.
  cmd->add_option("--co", out->creationOptions,
                  "Creation option NAME=VALUE for the output driver, repeatable (e.g. "
                  "COMPRESS=DEFLATE); checked against the driver's list")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
  cmd->add_flag("--overviews", out->overviews,
                "Build overviews after writing (levels 2, 4, 8 ... down to under 256 cells; "
                "nearest, so codes stay exact); a COG has its own");
  AddOverwriteOption(cmd, &out->overwrite);
}

void AddOverwriteOption(CLI::App* cmd, bool* overwrite) {
  cmd->add_flag("--overwrite", *overwrite, "Replace outputs that exist already (refused without)");
}

void AddOutputOptions(CLI::App* cmd, OutputOptions* out, const std::string& defaultType) {
  AddOutputPath(cmd, out);
  AddTypeOption(cmd, out, defaultType);
  AddDriverOption(cmd, out);
}

// Turns a product's code into the exit status and records the outcome through NoteWritten or
// NoteResult.
int ReportResult(const std::string& what, int32_t code, const std::string& output,
                 const char* reason) {
  if (code == 0) {
    // Noted even when quiet; just the printed line depends on the flag.
    NoteWritten(output);
    if (!Quiet()) std::printf("%s written to %s\n", what.c_str(), output.c_str());
    return 0;
  }
  if (!reason) reason = quelGetLastErrorMsg();
  // Either sign is enough, the progress flag or the engine's own code. This has to precede the
  // failure branch, or a stop would be reported as an error.
  if (IsStopProgress() || code == QUEL_ENGINE_STOPPED) {
    NoteResult(code, reason ? reason : "", true);
    Fail(what + " stopped on request; " + output + " may be incomplete");
    // Fail is called for its message alone; returning this status instead of Fail's lets a caller
    // tell a stop from a failure.
    return kStoppedStatus;
  }
  NoteResult(code, reason ? reason : "", false);
  std::string message =
      what + " failed (code " + std::to_string(code) + ": " + quelCodeMeaning(code) + ")";
  // The library's reason is added to the general meaning of the code when there is one, so an
  // empty reason leaves no dangling colon.
  if (reason && *reason) message += std::string(": ") + reason;
  return Fail(message);
}

}  // namespace quel::cli
