// quelmodis grid: grids one MODIS Level-1B granule with swath2grid at up to three resolutions.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quelProgress.h"
#include "quelSystem.h"
#include "swath/swath_gridding.h"
#include "tools/quelmodis/command.h"
#include "tools/quelmodis/settings_check.h"
#include "tools/quelmodis/existing_outputs.h"
#include "tools/quelmodis/front_end.h"
#include "tools/quelmodis/granule_discovery.h"

namespace {

struct GridArgs {
  std::string input;
  std::string output;
  std::string settings;
  std::string granule;
  std::vector<double> window;
  int resolution = 3;
  std::vector<std::string> bands;
  std::vector<double> projParams;
  bool phyc = false;
  bool szc = false;
  bool verbose = false;
  bool overwrite = false;
};

bool BuildRecord(const GridArgs& args, MRTSwathParam* param, std::string* error) {
  *param = MRTSwathParam();
  const std::vector<double>& w = args.window;
  if (!(w[0] < w[2] && w[1] < w[3])) {
    *error = "--window needs minx < maxx and miny < maxy";
    return false;
  }
  param->MinX = w[0];
  param->MinY = w[1];
  param->MaxX = w[2];
  param->MaxY = w[3];
  for (int i = 0; i < 6; ++i) {
    param->ProjParams[i] = args.projParams.empty() ? quel::kDefaultProjParams[i] : args.projParams[i];
  }
  param->Resolution = args.resolution;
  param->Phyc = args.phyc ? 1 : 0;
  param->Szc = args.szc ? 1 : 0;
  std::vector<int> slots;
  for (const std::string& label : args.bands) {
    const int slot = quel::BandSlotFromLabel(label);
    if (slot < 0) {
      *error = "unknown band '" + label + "' (bands are 1..36, 13lo, 13hi, 14lo, 14hi)";
      return false;
    }
    slots.push_back(slot);
  }
  if (args.bands.empty()) {
    for (int s = 0; s < QUEL_BAND_SLOTS; ++s) slots.push_back(s);
  }
  // Each resolution's SDS list only looks at the slots its own files hold.
  for (int slot : slots) {
    param->BandSel1KM[slot] = param->BandSelHKM[slot] = param->BandSelQKM[slot] = 1;
  }
  return true;
}

int RunGrid(const GridArgs& given) {
  if (!quel::IsFolder(given.input)) return quel::cli::Fail("no such folder: " + given.input);
  std::string folderError;
  if (!quel::cli::CheckOutputFolder(given.output, &folderError)) return quel::cli::Fail(folderError);
  if (!quel::cli::CheckSettingsFile(given.settings, quel::cli::SettingsKind::Batch)) return 1;
  // The library sees the granule under the names it knows, whatever the folder calls it.
  quel::cli::PresentedGranule presented;
  std::string presentError;
  if (!quel::cli::PresentInputGranule(given.input, given.granule, &presented, &presentError)) {
    return quel::cli::Fail(presentError);
  }
  GridArgs args = given;
  args.input = presented.folder();
  const bool fromFile = !args.settings.empty();
  // Neither: the default settings at every resolution, over the swath's own extent.
  const bool fromWindow = !args.window.empty();
  if (!args.overwrite &&
      !quel::cli::NothingToOverwrite(
          "OUTPUT_DIR " + args.output + " has gridded images of this granule",
          quel::cli::ExistingGriddedImages(args.input, args.output), &folderError)) {
    return quel::cli::Fail(folderError);
  }
  MRTSwathParam param{};
  if (fromWindow) {
    std::string error;
    if (!BuildRecord(args, &param, &error)) return quel::cli::Fail(error);
  }

  const int planned = !fromWindow || param.Resolution == 3 ? 3 : 1;
  int position = 0;
  StartProgress();
  SetRange(0, planned);
  quel::SwathGridReport report;
  const int result = quel::GridSwathGranule(
      args.input.c_str(), args.output.c_str(), fromFile ? args.settings.c_str() : nullptr,
      fromWindow ? &param : nullptr, &report, [&](int resolution, const std::string& outputPath) {
        if (IsStopProgress()) return false;
        const std::string caption = std::string("swath2grid ") +
                                    quel::SwathResolutionName(resolution) + ": " + outputPath;
        SetMainProgressName(caption.c_str());  // ASCII, so already valid GBK
        SetPos(position++);
        return true;
      });
  SetPos(planned);
  EndProgress();

  int rasters = 0;
  for (const quel::SwathRunReport& run : report.runs) {
    const char* res = quel::SwathResolutionName(run.resolution);
    if (args.verbose && !run.commandLine.empty()) std::printf("%s: %s\n", res, run.commandLine.c_str());
    if (!run.gridded()) {
      std::printf("%s: not gridded: %s\n", res, run.failure.c_str());
      continue;
    }
    std::printf("%s: swath2grid exit status %d", res, run.exitStatus);
    for (const quel::SwathRaster& r : run.rasters) {
      quel::cli::NoteWritten(r.path);
      std::printf("; %s %d x %d, %d band%s", r.path.c_str(), r.columns, r.rows, r.bands,
                  r.bands == 1 ? "" : "s");
    }
    if (run.bandTableWritten) {
      std::printf("; band table %s\n", run.bandTablePath.c_str());
    } else {
      std::printf("; band table %s could not be written\n", run.bandTablePath.c_str());
    }
    rasters += static_cast<int>(run.rasters.size());
  }
  if (report.stopped) std::printf("stopped on request\n");
  if (!report.runs.empty()) {
    std::printf("granule %s: %zu run%s, %d raster%s written in %s\n",
                report.inputs.BaseName.c_str(), report.runs.size(),
                report.runs.size() == 1 ? "" : "s", rasters, rasters == 1 ? "" : "s",
                args.output.c_str());
  }
  std::fflush(stdout);
  // The reason names every resolution that was not gridded and why, on stderr.
  if (!result) return quel::cli::Fail(std::string("gridding failed: ") + quelGetLastErrorMsg());
  if (rasters == 0) {
    return quel::cli::Fail(report.stopped ? "stopped on request before anything was gridded"
                                          : "nothing was gridded: every resolution is switched off");
  }
  return 0;
}

const quel::cli::RegisterCommand kRegisterGrid(20, [](CLI::App& app) {
  auto args = std::make_shared<GridArgs>();
  CLI::App* cmd = app.add_subcommand(
      "grid",
      "Grid a MODIS Level-1B granule at 1 km, 500 m and/or 250 m with swath2grid");
  cmd->footer(
      "Without --settings or --window, every band is gridded at the three resolutions with the "
      "default settings, over the swath's own extent. swath2grid is taken from QUEL_SWATH2GRID "
      "when set, else from $QUEL_PROGRAM_DIR/bin or beside quelmodis, else from PATH. Each "
      "gridded image gets a band table (.txt) beside it that "
      "lists its layers. The images are uncompressed unless a settings section's COMPRESS asks "
      "for DEFLATE, ZSTD or LZW. Exit status 0 when every resolution asked for was gridded, 1 otherwise "
      "(each resolution not gridded, and why, said on stderr).");
  cmd->add_option("INPUT_DIR", args->input,
                  "Folder holding the granule's files: X.MOD021KM.hdf, X.MOD02HKM.hdf, "
                  "X.MOD02QKM.hdf and X.MOD03.hdf, or archive names such as "
                  "MOD021KM.A2026350.0300.061.2026351000000.hdf (MYD for Aqua)")
      ->required();
  cmd->add_option("OUTPUT_DIR", args->output, "Folder for the gridded images (created when missing)")
      ->required();
  CLI::Option* settings = cmd->add_option(
      "--settings", args->settings,
      "Batch settings file: its 1KM/HKM/QKM_PRODUCTION_SETTING sections choose what is gridded");
  CLI::Option* window =
      cmd->add_option("--window", args->window,
                      "Output window minx,miny,maxx,maxy in longitude/latitude degrees")
          ->delimiter(',')
          ->expected(4)
          ->check(quel::cli::FiniteNumber());
  CLI::Option* resolution =
      cmd->add_option("--resolution", args->resolution, "1km, 500m, 250m or all")
          ->transform(quel::cli::Choice({{"1km", 0}, {"500m", 1}, {"250m", 2}, {"all", 3}}))
          ->type_name("1km|500m|250m|all")
          ->default_str("all");
  CLI::Option* bands =
      cmd->add_option("--bands", args->bands,
                      "Bands to grid, e.g. 1,2,26,31 (1..36, 13lo, 13hi, 14lo, 14hi); default all")
          ->delimiter(',');
  CLI::Option* proj = cmd->add_option("--proj-params", args->projParams,
                                      "Entries 3-8 of the projection parameter list (Albers: "
                                      "parallels, central meridian, origin, false easting and "
                                      "northing); default 25,47,105,0,0,0")
                          ->delimiter(',')
                          ->expected(6)
                          ->check(quel::cli::FiniteNumber());
  CLI::Option* phyc = cmd->add_flag("--phyc", args->phyc, "Physical values instead of raw counts");
  CLI::Option* szc = cmd->add_flag("--szc", args->szc, "Solar-zenith correction of reflective bands");
  cmd->add_option("--granule", args->granule, quel::cli::kGranuleOptionHelp);
  cmd->add_flag("-v,--verbose", args->verbose, "Print each swath2grid command line");
  quel::cli::AddStrictOption(cmd);
  quel::cli::AddOverwriteOption(cmd, &args->overwrite);
  for (CLI::Option* option : {window, resolution, bands, proj, phyc, szc}) {
    settings->excludes(option);
  }
  for (CLI::Option* option : {resolution, bands, proj, phyc, szc}) option->needs(window);
  cmd->callback([args]() {
    const quel::cli::QuietStdout quiet;
    quel::cli::SetExitCode(RunGrid(*args));
  });
});

}  // namespace
