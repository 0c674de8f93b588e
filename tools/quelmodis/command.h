// Subcommand registry of the quelmodis front end: each command family lives in its own file
// and registers itself with a static RegisterCommand object. Also the pieces every product
// command shares: the output options, the checks made before a run, and the result line.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quelTypes.h"

namespace quel::cli {

using AddCommand = std::function<void(CLI::App& app)>;

// `order` sorts the subcommands in --help (smaller first).
struct RegisterCommand {
  RegisterCommand(int order, AddCommand add);
};

// The exit status main returns; set by the subcommand that ran.
void SetExitCode(int code);

// Prints "quelmodis: <message>" on stderr and returns the failure status 1.
int Fail(const std::string& message);

// Exit status of a usage error (an unknown command or option, a missing or malformed value).
constexpr int kUsageStatus = 2;

// -q/--quiet of the whole run: no progress bar and no result line on success.
void SetQuiet(bool quiet);
bool Quiet();

// For the length of a scope, standard output goes nowhere under -q (for commands that print a
// report as they go: grid, batch); what they say on stderr still shows.
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

// Exit status of a run stopped by Ctrl-C (as a shell reports a SIGINT), the batch's too.
constexpr int kStoppedStatus = 130;

// A raster opened for the length of a command; closed when it goes.
class OpenRaster {
 public:
  OpenRaster() = default;
  ~OpenRaster();
  OpenRaster(const OpenRaster&) = delete;
  OpenRaster& operator=(const OpenRaster&) = delete;
  // Opens `path`; false with "cannot open <what> <path>" (or "no such file") in *error.
  bool Open(const std::string& path, bool update, const std::string& what, std::string* error);
  void* get() const { return dataset_; }

 private:
  void* dataset_ = nullptr;
};

// OUT, --type, --driver, --co, --overviews and --overwrite as the product commands declare them.
struct OutputOptions {
  std::string path;
  std::string driver;  // empty: from OUT's extension
  std::string type;    // as typed; empty when the command has no --type
  bool allowSame = false;
  bool overwrite = false;                    // --overwrite: an existing OUT is replaced
  std::vector<std::string> creationOptions;  // --co NAME=VALUE, for the output driver
  bool overviews = false;                    // --overviews: built after the write

  // Checked before any input is read: a known type and driver, creation options the driver
  // knows, an OUT that is not a folder and whose folder exists, an OUT that is none of `inputs`
  // (every file the command reads: rasters, parameter and settings files; empty ones are left
  // out, see OutputIsNoInput), and an OUT that does not exist yet unless --overwrite. On
  // success fills the resolved type (QVRS_*, 0 for "same") and driver; otherwise a one-line
  // message in *error.
  bool Resolve(const std::vector<std::string>& inputs, std::string* error);
  int resolvedType = 0;
  std::string resolvedDriver;

  // Runs the export `write` (given the path and the raster library driver to write) so that OUT
  // ends as asked: the creation options in force during the write, a COG made from a GTiff
  // scratch written beside OUT (removed after), overviews added; then the result line as
  // ReportResult prints it, `reason` giving the failure text of the export when it is not the
  // library's last error.
  using Export = std::function<int32_t(const char* path, const char* driver)>;
  int Produce(const std::string& what, const Export& write,
              const std::function<const char*()>& reason = {}) const;
};

// The positional OUT (declared where the command's argument order puts it).
void AddOutputPath(CLI::App* cmd, OutputOptions* out, const std::string& help = "Output raster");
// --type with its default; `allowSame` adds "same" (the first input's type).
void AddTypeOption(CLI::App* cmd, OutputOptions* out, const std::string& defaultType,
                   bool allowSame = false);
// --driver, with the options of a new raster: --co, --overviews, --overwrite.
void AddDriverOption(CLI::App* cmd, OutputOptions* out);
// --overwrite of the commands that write several files into a folder (grid, batch).
void AddOverwriteOption(CLI::App* cmd, bool* overwrite);
// Refuses a run that would replace `existing` (the files already there that it would write):
// "<what>: a and b (--overwrite replaces them)". True when `existing` is empty.
bool NothingToOverwrite(const std::string& what, const std::vector<std::string>& existing,
                        std::string* error);
// OUT, then --type and --driver: the common order.
void AddOutputOptions(CLI::App* cmd, OutputOptions* out, const std::string& defaultType);

// Refuses an output that would overwrite one of `inputs`: the same file by any path (another
// spelling, a hard or a symbolic link), and also the label or spill file the driver writes
// beside it (VELDORMSI "x.hdr", HFA "x.ige") against an input and the files beside it.
// `what` names the output in the message ("OUT"); `driver` "" for an output that is only
// updated in place.
bool OutputIsNoInput(const std::string& what, const std::string& output, const std::string& driver,
                     const std::vector<std::string>& inputs, std::string* error);

// OUTPUT_DIR of grid and batch: missing is fine (it is created), a file in its place is not.
bool CheckOutputFolder(const std::string& path, std::string* error);

// --driver of a command: one of the raster library's drivers in any case, rewritten in its own
// spelling (GTiff, HFA, VELDORMSI); `allowCog` accepts COG too (the product commands).
bool CheckDriver(std::string* driver, std::string* error, bool allowCog = false);

// A transformer for an option whose value is one of `choices` (any case), giving the plain
// message "V is not one of a, b, c" otherwise.
CLI::Validator Choice(const std::vector<std::pair<std::string, int>>& choices);

// A check for a real-valued option: the value must be a finite number, since an infinite or
// NaN scale, coefficient or bound would fill the output with saturated or zero cells.
CLI::Validator FiniteNumber();

// The end of a run: "<what> written to <output>" and 0; "<what> stopped on request ..." and
// kStoppedStatus; otherwise "<what> failed (code N: meaning): <reason>" and 1, the meaning from
// quelCodeMeaning and the reason the library's (quelGetLastErrorMsg unless `reason` is given,
// as the band-math engine's is for calc).
int ReportResult(const std::string& what, int32_t code, const std::string& output,
                 const char* reason = nullptr);

}  // namespace quel::cli
