// quelmodis demo: a synthetic granule through the full batch, then quicklooks and index.html.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "quelSystem.h"
#include "tools/quelmodis/command.h"
#include "tools/quelmodis/demo_batch.h"
#include "tools/quelmodis/demo_index.h"
#include "tools/quelmodis/demo_quicklook.h"
#include "tools/quelmodis/demo_settings.h"
#include "tools/quelmodis/demo_truecolour.h"
#include "tools/quelmodis/sample_granule.h"

namespace {

// Builds a self-contained demo folder, runs the batch on a synthetic granule in it and turns the
// resulting rasters into pictures and a page. The callback adjusts a copy of the options and
// passes it to RunDemo, which first calls Prepare to write the inputs and set the environment. The
// batch must come after that, because it reads its folders from the environment. Its report
// supplies the rows of the page, while the pictures come from the .tif files found in the output
// folders afterwards.
struct DemoArgs {
  std::string folder = "demo-out";
  quel::sample::SampleOptions options;
};

// Product folders in batch flag order (the PRJ folder holds the gridded images).
const char* const kProductTags[] = {"CLOUDWATER", "NDVI", "NDSI", "NDWI", "VSWI",
                                    "EVI",        "LST1", "LST2", "LAI",  "RVI"};

// Returns false with `error` filled at the first thing that cannot be made. The two output paths
// are assigned once the folders exist and before the files are written, so they are only
// meaningful to the caller when the result is true.
bool Prepare(const std::string& dir, const quel::sample::SampleOptions& options,
             std::string* granuleFolder, std::string* settings, std::string* error) {
  std::error_code ec;
  // Results of an earlier run would mix with this one's.
  for (const char* stale : {"output", "quicklooks"})
    std::filesystem::remove_all(dir + "/" + stale, ec);
  // "quicklooks" was removed just above and is made again empty, so pictures of an earlier run
  // cannot be taken for new ones.
  for (const char* sub : {"program", "temp", "ini", "quicklooks"}) {
    if (!quel::MakeFolders(dir + "/" + sub)) {
      *error = "cannot create " + dir + "/" + sub;
      return false;
    }
  }
  // The batch reads its installation folders from these.
  quel::SetEnvText("QUEL_PROGRAM_DIR", dir + "/program");
  quel::SetEnvText("QUEL_TEMP_DIR", dir + "/temp");
  quel::SetEnvText("QUEL_INI_DIR", dir + "/ini");

  *granuleFolder = dir + "/input/" + quel::sample::SampleBaseName();
  *settings = dir + "/batch.ini";
  const std::string landCover = dir + "/landcover.tif";
  std::vector<std::string> written;
  // The && chain stops at the first writer that fails, which leaves that writer's message in
  // `error`. The settings file comes last, after the land cover file whose path it is given.
  return quel::cli::WriteDemoLogProperties(dir + "/program/log4cxx.properties", error) &&
         quel::cli::WriteDemoLookUpTable(dir + "/ini/LUT_DEFAULT.ini", error) &&
         quel::sample::WriteSampleGranule(*granuleFolder, options, &written, error) &&
         quel::cli::WriteDemoLandCover(landCover, options, error) &&
         quel::cli::WriteDemoSettings(*settings, landCover, error);
}

int RunDemo(const DemoArgs& args) {
  std::error_code ec;
  const std::string dir = std::filesystem::absolute(args.folder, ec).lexically_normal().string();
  if (ec || dir.empty()) return quel::cli::Fail("cannot resolve " + args.folder);
  // lexically_normal keeps a trailing slash: "out/" under /home/u becomes "/home/u/out/" and is
  // cut to "/home/u/out", so the paths joined below have no double slash. The size test leaves a
  // bare "/" alone.
  const std::string folder =
      dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;

  std::string granule, settings, error;
  if (!Prepare(folder, args.options, &granule, &settings, &error)) return quel::cli::Fail(error);
  std::printf("demo in %s: granule %s (%d scans x %d columns), settings %s\n", folder.c_str(),
              quel::sample::SampleBaseName(), args.options.scans, args.options.columns,
              settings.c_str());
  std::fflush(stdout);

  quel::cli::BatchFlags flags;
  flags.fill(1);
  const std::string output = folder + "/output";
  const quel::cli::BatchRunOutcome outcome =
      quel::cli::RunBatchCommand(granule, output, "GTiff", settings, flags);
  // Only an interrupted batch ends here, without pictures or index. Other failures go on, so that
  // whatever was filed is still shown, and their status is returned at the end.
  if (outcome.exitStatus == 130) return 130;

  std::vector<quel::cli::IndexRow> rows;
  // The grid row has to be the first one: its count is filled in later through rows.front().
  rows.push_back({"grid", 0, 0, outcome.report.gridSeconds});
  for (const quel::BatchStepRun& run : outcome.report.steps) {
    quel::cli::IndexRow row{run.step->product, 0, 0, run.seconds};
    for (const quel::StepImageResult& image : run.report.images) {
      row.images += !quel::cli::IsBandTable(image);
      row.written += image.code == 0;
    }
    rows.push_back(row);
  }
  // The steps loop does not cover gridding, so its count is taken from the .tif files in PRJ.
  rows.front().written = static_cast<int>(quel::FindFiles(output + "/PRJ", "*.tif").size());

  // The gridded images first (true colour), then every filed product.
  std::vector<std::pair<std::string, std::string>> rasters;  // tag, path
  for (const std::string& raster : quel::FindFiles(output + "/PRJ", "*.tif"))
    rasters.emplace_back("PRJ", raster);
  for (const char* tag : kProductTags) {
    for (const std::string& raster : quel::FindFiles(output + "/" + tag, "*.tif"))
      rasters.emplace_back(tag, raster);
  }
  std::vector<quel::cli::Quicklook> looks;
  int failures = 0;
  for (const auto& [tag, raster] : rasters) {
    const std::string name = raster.substr(raster.find_last_of('/') + 1);
    // Cutting four characters removes ".tif", so "a.tif" gives "a.png"; the "*.tif" pattern of the
    // searches guarantees that the name is long enough.
    const std::string png = folder + "/quicklooks/" + name.substr(0, name.size() - 4) + ".png";
    quel::cli::Quicklook look;
    const bool made = tag == "PRJ" ? quel::cli::MakeTrueColourQuicklook(raster, png, &look, &error)
                                   : quel::cli::MakeQuicklook(raster, tag, png, &look, &error);
    // One raster that cannot be drawn does not stop the others; it is left out of the index and
    // makes the final status 1.
    if (!made) {
      std::fprintf(stderr, "quelmodis: %s\n", error.c_str());
      ++failures;
      continue;
    }
    std::printf("quicklook %-28s %s\n", name.c_str(), quel::cli::SummaryLine(look).c_str());
    // The move comes after SummaryLine has read `look`, which must not be used again in this
    // round.
    looks.push_back(std::move(look));
  }
  const std::string index = folder + "/index.html";
  if (!quel::cli::WriteIndexHtml(index, quel::sample::SampleBaseName(), rows, looks, &error)) {
    return quel::cli::Fail(error);
  }
  std::printf("index: %s\n", index.c_str());
  const bool productFiled =
      std::any_of(rasters.begin(), rasters.end(), [](const auto& r) { return r.first != "PRJ"; });
  // Tested after the index is written, so the page with its step rows exists even when this ends
  // the run with an error.
  if (!productFiled) return quel::cli::Fail("no product was filed");
  // A failed picture gives 1 whatever the batch returned; otherwise the batch's own status is
  // passed on.
  return failures > 0 ? 1 : outcome.exitStatus;
}

const quel::cli::RegisterCommand kRegisterDemo(5, [](CLI::App& app) {
  auto args = std::make_shared<DemoArgs>();
  // The defaults give 20 scans of 10 lines, 200 lines in all, and columns 600 to 1099 of the 1354
  // in a full line.
  args->options.scans = 20;
  args->options.columns = 500;
  args->options.first_column = 600;
  CLI::App* cmd = app.add_subcommand(
      "demo",
      "Run the full batch on a synthetic granule and write quicklooks and index.html");
  cmd->footer(
      "Writes a synthetic granule and everything a batch needs into DIR (program, temp and ini "
      "folders, log4cxx.properties, batch.ini, landcover.tif, the LAI look-up table), runs the "
      "full batch (gridding and all ten products) into DIR/output, then draws a quicklook PNG "
      "of every product and a true-colour one of every gridded image into DIR/quicklooks, prints "
      "a line per picture with its statistics (class counts for the cloud and water mask) and "
      "writes DIR/index.html with the same figures. "
      "Exit status 130 when stopped by Ctrl-C.");
  cmd->add_option("DIR", args->folder, "Demo folder (created when missing)")->capture_default_str();
  cmd->add_option("--scans", args->options.scans, "Granule length in 10-line scans")
      ->check(CLI::Range(2, 203))
      ->capture_default_str();
  cmd->add_option("--columns", args->options.columns, "1 km samples per line")
      ->check(CLI::Range(20, 1354))
      ->capture_default_str();
  cmd->callback([args]() {
    DemoArgs run = *args;
    // Keeps the columns inside the 1354 of a line by centring them when they would run over. With
    // --columns 1000, 600 + 1000 is too many, so the first column becomes (1354 - 1000) / 2 = 177;
    // with 754 the sum is exactly 1354 and 600 stays. Since --columns is at most 1354, the result
    // is never negative.
    if (run.options.first_column + run.options.columns > 1354) {
      run.options.first_column = (1354 - run.options.columns) / 2;
    }
    quel::cli::SetExitCode(RunDemo(run));
  });
});

}  // namespace
