// quelmodis batch: one granule end to end (gridding, the selected products, masking, filing).
#include <memory>
#include <string>

#include "quelSystem.h"
#include "tools/quelmodis/command.h"
#include "tools/quelmodis/demo_batch.h"

namespace {

struct BatchArgs {
  std::string input;
  std::string output;
  std::string settings;
  std::string driver = "GTiff";
  std::string steps;
  std::string flags;
};

const char* const kSettingsHelp =
    "Batch settings file (INI). It holds:\n"
    "  [1KM_PRODUCTION_SETTING], [HKM_PRODUCTION_SETTING], [QKM_PRODUCTION_SETTING]: what\n"
    "    swath2grid is given per resolution (SDS, OFF, KK, OPROJ, OPRM, OSP, PHYC, SZC, OUT);\n"
    "  [Work Flow Process Resolution]: per product a flag text in the order 1KM, HKM, QKM,\n"
    "    e.g. \"NDVI Resolution\" = 111, \"NDSI Resolution\" = 11, \"LST Resolution\" = 1;\n"
    "  each product's own sections (\"NDVI Nir Red Band\", \"NDVI Red Band\", ...: BandNo as\n"
    "    the layer position in the gridded image, Scale, Offset), its coefficients, and its\n"
    "    process section (\"NDVI Process Setting\": MaskCloudWater 1 masks with the cloud and\n"
    "    water product, OutType 1 byte .. 6 float32, StretchMethod / StretchMethod2 formulas);\n"
    "  \"Cloud Water Out Type\" (OutType) and \"LAI Land Cover\" (LandCover = raster path).\n"
    "  `quelmodis demo` writes a complete example (demo-out/batch.ini).";

const quelcli::RegisterCommand kRegisterBatch(10, [](CLI::App& app) {
  auto args = std::make_shared<BatchArgs>();
  CLI::App* cmd = app.add_subcommand(
      "batch",
      "Process one granule end to end: grid INPUT_DIR with swath2grid, derive the selected "
      "products, mask them by cloud and water, and file every result into OUTPUT_DIR/<TAG>/ "
      "(PRJ, CLOUDWATER, NDVI, NDSI, NDWI, VSWI, EVI, LST1, LST2, LAI, RVI). Exit status 0 "
      "when everything was filed and no image failed, 1 on any failure, 130 when stopped by "
      "Ctrl-C (the work folder OUTPUT_DIR/<granule>_BATCH is then kept). ProgramDir, TempDir "
      "and the INI folder come from QUEL_PROGRAM_DIR, QUEL_TEMP_DIR and QUEL_INI_DIR when set");
  cmd->add_option("INPUT_DIR", args->input,
                  "Granule folder (*MOD021KM.hdf, *MOD02HKM.hdf, *MOD02QKM.hdf, *MOD03.hdf); "
                  "without the grid step, a folder of gridded *PRJ1KM/HKM/QKM* images")
      ->required();
  cmd->add_option("OUTPUT_DIR", args->output, "Folder that receives the per-product folders")
      ->required();
  cmd->add_option("--settings", args->settings, kSettingsHelp)->required();
  cmd->add_option("--driver", args->driver, "Output driver of the products")
      ->check(CLI::IsMember({"GTiff", "HFA", "VELDORMSI"}))
      ->capture_default_str();
  CLI::Option* steps = cmd->add_option(
      "--steps", args->steps,
      "Steps to run, comma separated: grid,cloud,ndvi,ndsi,ndwi,vswi,evi,lst,lst2,lai,rvi "
      "(default: all)");
  CLI::Option* flags = cmd->add_option(
      "--flags", args->flags,
      "The 11 batch flags in step order, e.g. 1,1,1,0,0,0,0,0,0,0,0; 0 skips a step, 1 runs "
      "and files it, 2 runs it without filing its products");
  steps->excludes(flags);
  cmd->callback([args]() {
    quelcli::BatchFlags batchFlags;
    batchFlags.fill(1);
    std::string error;
    if (!args->steps.empty() && !quelcli::ParseBatchSteps(args->steps, &batchFlags, &error)) {
      quelcli::SetExitCode(quelcli::Fail(error));
      return;
    }
    if (!args->flags.empty() && !quelcli::ParseBatchFlags(args->flags, &batchFlags, &error)) {
      quelcli::SetExitCode(quelcli::Fail(error));
      return;
    }
    if (!quel::IsFolder(args->input)) {
      quelcli::SetExitCode(quelcli::Fail("no such folder: " + args->input));
      return;
    }
    if (!quel::PathExists(args->settings)) {
      quelcli::SetExitCode(quelcli::Fail("no such settings file: " + args->settings));
      return;
    }
    quelcli::ExtendPathForSwathTool(false);
    const quelcli::BatchRunOutcome outcome = quelcli::RunBatchCommand(
        args->input, args->output, args->driver, args->settings, batchFlags);
    quelcli::SetExitCode(outcome.exitStatus);
  });
});

}  // namespace
