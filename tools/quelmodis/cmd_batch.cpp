// quelmodis batch: one granule end to end (gridding, the selected products, masking, filing).
#include <memory>
#include <string>

#include "quelSystem.h"
#include "tools/quelmodis/command.h"
#include "tools/quelmodis/demo_batch.h"
#include "tools/quelmodis/settings_check.h"
#include "tools/quelmodis/existing_outputs.h"
#include "tools/quelmodis/granule_discovery.h"

namespace {

// Holds the raw option values. The lambda that declares the options returns before they are
// parsed, so the struct is kept in a shared pointer that the callback also owns.
struct BatchArgs {
  std::string input;
  std::string output;
  std::string settings;
  std::string driver = "GTiff";
  std::string steps;
  std::string flags;
  std::string granule;
  bool overwrite = false;
};

// The folder that holds `folder` ("" when none), as the batch takes its log folder.
std::string ParentFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Trailing slashes are gone by now, so "/data/g1/" gives "/data". Both "g1" and "/g1" give an
  // empty string, the second because its only slash is at position 0.
  const auto cut = folder.find_last_of('/');
  return cut == std::string::npos ? std::string() : folder.substr(0, cut);
}

// The layer order follows the SDS order, not the band number: bands 1 to 12 take layers 1 to 12,
// the four lo and hi halves 13 to 16, bands 15 to 19 layers 17 to 21, band 26 layer 22, bands 20
// to 25 layers 23 to 28, and band 27 starts at 29, which puts band 31 at 33. The defaults named
// here repeat those of the settings reader, so a change there must be made here too.
const char* const kSettingsHelp =
    "Batch settings file (INI). It holds:\n"
    "  [1KM_PRODUCTION_SETTING], [HKM_PRODUCTION_SETTING], [QKM_PRODUCTION_SETTING]: what\n"
    "    swath2grid is given per resolution; every key may be left out: SDS (default: every\n"
    "    band; 1 km layers then come as bands 1-12, 13lo, 13hi, 14lo, 14hi, 15-19, 26, 20-25,\n"
    "    27-36, so band 31 is layer 33), OFF (GEOTIFF_FMT), KK (BI; NN, BI or CC), OPROJ (3,\n"
    "    Albers), OPRM (Albers 25, 47, 105), OSP (8), PHYC (0; 1 physical values x 1000),\n"
    "    SZC (0), KSAT (0; 1 keeps saturated pixels at 65533), COMPRESS (NONE; DEFLATE,\n"
    "    ZSTD or LZW compress the gridded image), OUT (1; 0 skips the resolution). A .txt\n"
    "    band table beside each gridded image lists its layers;\n"
    "  [Work Flow Process Resolution]: per product a flag text in the order 1KM, HKM, QKM,\n"
    "    e.g. \"NDVI Resolution\" = 111, \"NDSI Resolution\" = 11, \"LST Resolution\" = 1;\n"
    "  each product's own sections (\"NDVI Nir Red Band\", \"NDVI Red Band\", ...: BandNo as\n"
    "    the layer position in the gridded image, Scale, Offset), its coefficients, and its\n"
    "    process section (\"NDVI Process Setting\": MaskCloudWater 1 masks with the cloud and\n"
    "    water product, OutType 1 byte .. 6 float32, and the formulas StretchMethod and\n"
    "    StretchMethod2, which must be present: an image without them fails with code 2);\n"
    "  \"Cloud Water Out Type\" (OutType) and \"LAI Land Cover\" (LandCover = raster path).\n"
    "  `quelmodis <product> --param-file new.ini` writes a product's sections with their fresh\n"
    "  values; `quelmodis demo` writes a complete example (demo-out/batch.ini).";

// Constructing this object registers the command as a side effect, so nothing else in this file
// needs to refer to it.
const quel::cli::RegisterCommand kRegisterBatch(10, [](CLI::App& app) {
  // CLI11 keeps references to these fields and fills them during parsing, after this lambda has
  // returned. The callback's copy of the pointer keeps them alive until then; a local struct would
  // leave the references dangling.
  auto args = std::make_shared<BatchArgs>();
  CLI::App* cmd = app.add_subcommand(
      "batch",
      "Process one granule end to end: gridding, products, cloud and water masking, filing");
  cmd->footer(
      "Grids INPUT_DIR with swath2grid, derives the selected products, masks them by cloud and "
      "water, and files every result into OUTPUT_DIR/<TAG>/ (PRJ, CLOUDWATER, NDVI, NDSI, "
      "NDWI, VSWI, EVI, LST1, LST2, LAI, RVI), all of them only when every step and image "
      "succeeded (after a failure nothing is filed and the work folder is kept).\nExit status 0 when everything was filed and no "
      "image failed, 1 on any failure, 130 when stopped by Ctrl-C (the work folder "
      "OUTPUT_DIR/<granule>_BATCH/run-<time>-<pid> is then kept).\nProgramDir, TempDir and the INI folder come "
      "from QUEL_PROGRAM_DIR, QUEL_TEMP_DIR and QUEL_INI_DIR when set.");
  cmd->add_option("INPUT_DIR", args->input,
                  "Granule folder (X.MOD021KM.hdf, X.MOD02HKM.hdf, X.MOD02QKM.hdf, X.MOD03.hdf, "
                  "or the archive names MOD021KM.A<yyyyddd>.<hhmm>.<collection>.<production>.hdf "
                  "..., MYD for Aqua); without the grid step, a folder of gridded "
                  "*PRJ1KM/HKM/QKM* images")
      ->required();
  cmd->add_option("OUTPUT_DIR", args->output, "Folder that receives the per-product folders")
      ->required();
  cmd->add_option("--settings", args->settings, kSettingsHelp)->required();
  // The default shown in the help is read from the field when the option is declared, so the value
  // has to be set in BatchArgs, not later.
  cmd->add_option("--driver", args->driver, "Output driver of the products: GTiff, HFA or VELDORMSI")
      ->type_name("DRIVER")
      ->capture_default_str();
  CLI::Option* steps = cmd->add_option(
      "--steps", args->steps,
      "Steps to run, comma separated: grid,cloud,ndvi,ndsi,ndwi,vswi,evi,lst,lst2,lai,rvi "
      "(default: all)");
  CLI::Option* flags = cmd->add_option(
      "--flags", args->flags,
      "The 11 batch flags in step order, e.g. 1,1,1,0,0,0,0,0,0,0,0; 0 skips a step, 1 runs "
      "and files it, 2 runs it without filing its products");
  // Giving both options is a parse error, so at most one of the two parsers in the callback
  // changes the flags.
  steps->excludes(flags);
  cmd->add_option("--granule", args->granule, quel::cli::kGranuleOptionHelp);
  quel::cli::AddStrictOption(cmd);
  quel::cli::AddOverwriteOption(cmd, &args->overwrite);
  // The checks run before the batch starts, and each failure sets the exit code and returns. The
  // order matters: the flags decide whether the granule is presented, and the presented folder is
  // what the search for earlier products needs.
  cmd->callback([args]() {
    quel::cli::BatchFlags batchFlags;
    // With neither --steps nor --flags, all steps run and file their products.
    batchFlags.fill(1);
    std::string error;
    if (!args->steps.empty() && !quel::cli::ParseBatchSteps(args->steps, &batchFlags, &error)) {
      quel::cli::SetExitCode(quel::cli::Fail(error));
      return;
    }
    if (!args->flags.empty() && !quel::cli::ParseBatchFlags(args->flags, &batchFlags, &error)) {
      quel::cli::SetExitCode(quel::cli::Fail(error));
      return;
    }
    // The driver is passed by address, so the check can change the text; the run below uses the
    // value as it stands after this call. The second check is skipped when the first fails, so the
    // message belongs to the first problem found.
    if (!quel::cli::CheckDriver(&args->driver, &error) ||
        !quel::cli::CheckOutputFolder(args->output, &error)) {
      quel::cli::SetExitCode(quel::cli::Fail(error));
      return;
    }
    if (!quel::IsFolder(args->input)) {
      quel::cli::SetExitCode(quel::cli::Fail("no such folder: " + args->input));
      return;
    }
    if (!quel::PathExists(args->settings)) {
      quel::cli::SetExitCode(quel::cli::Fail("no such settings file: " + args->settings));
      return;
    }
    // This check takes no error text, so only the exit code is set here.
    if (!quel::cli::CheckSettingsFile(args->settings, quel::cli::SettingsKind::Batch)) {
      quel::cli::SetExitCode(1);
      return;
    }
    // The gridding step reads Level-1B files: the library sees them under the names it knows.
    quel::cli::PresentedGranule presented;
    // Stays INPUT_DIR unless the grid step runs. The presented object above is declared outside
    // the if so that it lives until the run is over, because input may name its folder.
    std::string input = args->input;
    // Flag 0 is the grid step, the first in step order. When it is off, the input folder already
    // holds gridded images, so there is no granule to present and --granule is not looked at.
    if (batchFlags[0] != 0) {
      if (!quel::cli::PresentInputGranule(args->input, args->granule, &presented, &error)) {
        quel::cli::SetExitCode(quel::cli::Fail(error));
        return;
      }
      // From here on both the search for filed products and the run itself use this folder instead
      // of the one the user gave.
      input = presented.folder();
    }
    // Products of this granule filed by an earlier run are kept unless --overwrite.
    if (!args->overwrite &&
        !quel::cli::NothingToOverwrite(
            "OUTPUT_DIR " + args->output + " has products of this granule",
            quel::cli::ExistingFiledProducts(input, args->output, batchFlags), &error)) {
      // Reached only without --overwrite; with it the search for existing products is not made at
      // all.
      quel::cli::SetExitCode(quel::cli::Fail(error));
      return;
    }
    // Needs a name: a temporary would end with this statement, while this one lasts until the
    // callback returns and so spans the whole run.
    const quel::cli::QuietStdout quiet;
    // The log lands beside the granule's own folder, wherever the library was shown it.
    const std::string logFolder = input == args->input ? std::string() : ParentFolder(args->input);
    // The log folder is empty when the input was not replaced. Otherwise it is the parent of the
    // user's folder, so for INPUT_DIR /data/g1 it is /data, not a place beside the presented
    // folder.
    const quel::cli::BatchRunOutcome outcome = quel::cli::RunBatchCommand(
        input, args->output, args->driver, args->settings, batchFlags, logFolder);
    // The batch's own status is passed on unchanged, which keeps the value for a run stopped by
    // Ctrl-C apart from an ordinary failure.
    quel::cli::SetExitCode(outcome.exitStatus);
  });
});

}  // namespace
