// Swath gridding: production settings, the gridding tool's options and band tables, and the
// driver that grids one granule at up to three resolutions (1KM, HKM, QKM).
// Internal to the library; the batch driver and the quelmodis front end use it. What the front
// end calls is marked QUEL_API and named in scripts/exported-symbols/libquelModisProduction.map,
// so that it is reachable through the shared library (whose state then exists once).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quelModisProduction.h"
#include "quelSystem.h"
#include "swath/grid_compression.h"
#include "swath/modis_bands.h"

namespace quel {

// Resolution indices: 0 1KM, 1 HKM, 2 QKM.
constexpr int kSwathResolutionCount = modis::kResolutionCount;

// "1KM", "HKM", "QKM"; "" for any other index.
inline const char* SwathResolutionName(int resolution) {
  static const char* const names[kSwathResolutionCount] = {"1KM", "HKM", "QKM"};
  return resolution >= 0 && resolution < kSwathResolutionCount ? names[resolution] : "";
}

// Entries 3 to 8 of the projection parameter list by default: Albers with parallels 25 and 47 N,
// central meridian 105 E, origin and false offsets 0.
constexpr double kDefaultProjParams[6] = {25.0, 47.0, 105.0, 0.0, 0.0, 0.0};

// A number as "%f" writes it in the C locale (six decimals), whatever the process locale.
std::string FormatFixed6(double value);

// ---- band slots (0..37 over the 38 Level-1B band layers; swath/modis_bands.h) ----

// "1".."12", "13lo", "13hi", "14lo", "14hi", "15".."36"; "" outside 0..37.
QUEL_API std::string BandSlotLabel(int slot);
// The slot of a band label (letters in any case); -1 when it names no band.
QUEL_API int BandSlotFromLabel(const std::string& label);

// ---- settings of one resolution run ----

// Paths are kept unquoted here; the command-line text adds the quotes.
struct SwathRunSettings {
  std::string InputFile;
  std::string GeoFile;
  std::string Sds;
  std::string OutputFile;
  std::string Off;
  std::string Kk;
  std::string Oproj;
  std::string Oprm;
  std::string Osp;
  int32_t Phyc = 0;
  int32_t Szc = 0;
  // Saturated pixels kept apart from the fill in the gridded layers (KSAT; -ksat=1). Settings
  // files only: the parameter record has no such field.
  int32_t Ksat = 0;
  // Block compression of the gridded image (COMPRESS; -compress), a codec name of
  // kGridCodecs. Settings files only, like KSAT.
  std::string Compress = modis::kDefaultGridCodec.name;
  int32_t Out = 1;
};

// Fills Sds..Out from the resolution's "<RES>_PRODUCTION_SETTING" section; missing or empty
// texts take the defaults. 1 on success; 0 for a resolution index other than 0, 1, 2, and 0 with
// a reason (quel::Failure) for a settings file that exists but cannot be read, for an SDS list
// with an empty entry or flag, which the tool would refuse, or for a COMPRESS naming no codec.
int ReadSwathSettings(const std::string& settingsPath, int resolution, SwathRunSettings* settings);
// The settings of a resolution when no file or record gives any: every band, the default
// format, kernel and projection, raw counts, Out = 1.
SwathRunSettings DefaultSwathSettings(int resolution);
// Settings of a parameter-record run: the record's selection, projection parameters and flags,
// defaults for the rest, Out = 1.
SwathRunSettings SwathSettingsFromParam(int resolution, const MRTSwathParam& param);

// Every SDS of the resolution with all its bands; "" for an unknown index.
std::string DefaultSdsList(int resolution);
// The SDS of the resolution that hold a selected band, flags up to the last selected one.
std::string SelectedSdsList(int resolution, const MRTSwathParam& param);
// The default projection parameter list (fifteen entries).
std::string DefaultOprm();
// The projection parameter list with entries 3 to 8 taken from `params`.
std::string FormatOprm(const double params[6]);

// ---- the tool's options ----

// `window` non-null gives the parameter-record form, with -oul and -olr from its corners.
// The argv: one "-name=value" per entry, argv[0] "swath2grid", nothing quoted.
std::vector<std::string> SwathToolArgv(const SwathRunSettings& settings,
                                       const MRTSwathParam* window);
// The same options as one command-line text, paths in double quotes (for logs and reports).
std::string SwathCommandLine(const SwathRunSettings& settings, const MRTSwathParam* window);

// Writes the band table of the gridded image that `sds` yields (GBK header, CR LF lines).
// False when the file cannot be created; nothing is written then.
bool WriteBandTable(int resolution, const std::string& path, const std::string& sds);

// ---- the driver ----

struct SwathInputSet {
  std::string BaseName;
  std::string Folder;
  std::string File1KM;
  std::string FileHKM;
  std::string FileQKM;
  std::string GeoFile;
};

// Finds the granule of the first "*.hdf" of the folder; non-zero when all four files exist.
QUEL_API int FindSwathInputs(const std::string& folder, SwathInputSet* inputs);

constexpr const char* kSwathToolName = "swath2grid";

// The gridding tool to run: QUEL_SWATH2GRID when set (a name without '/' is looked up on PATH);
// else swath2grid in the program folder's bin/ (QUEL_PROGRAM_DIR, by default the folder above
// the running program's bin/), else beside the running program; else "swath2grid", for PATH.
// A tool installed with the program so wins over another one on PATH.
std::string FindSwathTool();
// Where FindSwathTool looks, in order, for a reason when the tool could not be started.
std::string SwathToolSearchText();

// Runs `program` (argv[0] looked up on PATH when empty or holding no '/') with standard input
// and output on /dev/null, its standard error into `stderrPath` (on /dev/null when empty), and
// waits for it; `environment` ("NAME=value") is added to its environment. A stop request of the
// progress library ends the program (SIGTERM, then SIGKILL) and sets *stopped. 1 when it was
// started (how it ended in *end when not null), 0 when it could not.
int RunToolHidden(const std::vector<std::string>& argv, QuelProcessEnd* end,
                  const std::string& stderrPath = std::string(),
                  const std::string& program = std::string(),
                  const std::vector<std::string>& environment = {}, bool* stopped = nullptr);

// A raster a run wrote: a file beginning with its -of path that the raster layer opens.
struct SwathRaster {
  std::string path;
  int columns = 0, rows = 0, bands = 0;
};

struct SwathRunReport {
  int resolution = 0;
  std::string commandLine;
  std::string outputPath;     // the -of path: the tool's outputs begin with it
  std::string bandTablePath;  // outputPath + ".txt"
  bool bandTableWritten = false;  // and kept: a failed run's band table is removed
  bool started = false;
  int exitStatus = -1;  // the tool's exit status (128 + signal when killed); -1 when not started
  int signal = 0;       // the signal that killed the tool; 0 when it exited or did not start
  bool stopped = false;              // a stop request ended the tool's run
  std::vector<SwathRaster> rasters;  // what the run wrote
  // Why the resolution was not gridded ("" when it was): an input that is no whole HDF4 file,
  // a tool that could not start, was stopped on request, was killed, exited non-zero or wrote
  // no raster.
  std::string failure;
  bool gridded() const { return failure.empty(); }
};

struct SwathGridReport {
  SwathInputSet inputs;
  std::vector<SwathRunReport> runs;  // one per resolution run attempted, in order
  bool stopped = false;  // a beforeRun callback or a stop request during a run ended the gridding
};

// Called before each tool run; returning false ends the gridding before that run.
using SwathBeforeRun = std::function<bool(int resolution, const std::string& outputPath)>;

// ExecMRTSwath with a report of every run; with neither a settings file nor a parameter record,
// the default settings at every resolution, over the swath's own extent. 1 when every resolution the settings ask for was
// gridded; 0 when an argument is missing or invalid, the granule is incomplete, a settings
// section is invalid or the output folder cannot be made (later resolutions are not run), or
// when a resolution was not gridded (the others still run; the reason names each failed one).
QUEL_API int GridSwathGranule(const char* inputFolder, const char* outputFolder,
                              const char* settingsPath, const MRTSwathParam* param,
                              SwathGridReport* report, const SwathBeforeRun& beforeRun = {});

}  // namespace quel
