// quelmodis lai | lai-by-ndvi: leaf area index from bands or from an NDVI product, through a
// look-up table by land-cover class.
#include <memory>
#include <string>

#include "quelModisProduction.h"
#include "tools/quelmodis/command.h"
#include "tools/quelmodis/settings_check.h"

namespace {

using quel::cli::OpenRaster;
using quel::cli::OutputOptions;

struct LaiArgs {
  std::string source;
  std::string table;
  std::string landCover;
  std::string paramFile;
  int red = 1;
  int nir = 2;
  CLI::Option* redOption = nullptr;
  CLI::Option* nirOption = nullptr;
  OutputOptions out;
};

int RunLai(LaiArgs& a, bool byNdvi) {
  std::string error;
  if (!a.out.Resolve({a.source, a.table, a.landCover, a.paramFile}, &error)) {
    return quel::cli::Fail(error);
  }
  if (!quel::cli::CheckSettingsFile(a.paramFile, quel::cli::SettingsKind::Product, "lai")) return 1;
  OpenRaster source;
  if (!source.Open(a.source, false, "raster", &error)) return quel::cli::Fail(error);
  OpenRaster cover;
  if (!a.landCover.empty() && !cover.Open(a.landCover, false, "land cover", &error)) {
    return quel::cli::Fail(error);
  }
  const char* paramFile = a.paramFile.empty() ? nullptr : a.paramFile.c_str();
  const auto type = static_cast<QVRSDataType>(a.out.resolvedType);
  if (byNdvi) {
    if (!cover.get() && !paramFile) {
      return quel::cli::Fail("lai-by-ndvi needs --landcover or a --param-file naming one");
    }
    return a.out.Produce("lai-by-ndvi", [&](const char* path, const char* driver) {
      return quelLaiByNdvi(source.get(), cover.get(), path, driver, type, a.table.c_str(),
                           paramFile, nullptr);
    });
  }
  const bool bandsGiven = a.redOption->count() > 0 || a.nirOption->count() > 0;
  if (bandsGiven && !cover.get()) {
    return quel::cli::Fail("--red and --nir need --landcover: with band numbers the land cover "
                         "is not taken from the parameter file");
  }
  if (!cover.get() && !paramFile) {
    return quel::cli::Fail("lai needs --landcover or a --param-file naming one");
  }
  // Band numbers go along when given, or when there is no parameter file to read them from.
  const tagLaiParam bands{a.red, a.nir};
  const tagLaiParam* param = bandsGiven || !paramFile ? &bands : nullptr;
  return a.out.Produce("lai", [&](const char* path, const char* driver) {
    return quelLaiProduction(source.get(), cover.get(), path, driver, type, a.table.c_str(),
                             paramFile, param, nullptr);
  });
}

void AddLaiCommand(CLI::App& app, bool byNdvi) {
  auto args = std::make_shared<LaiArgs>();
  CLI::App* cmd = app.add_subcommand(
      byNdvi ? "lai-by-ndvi" : "lai",
      byNdvi ? "Leaf area index from an NDVI product (percent) and a land-cover raster"
             : "Leaf area index from the red and near-infrared bands and a land-cover raster");
  cmd->add_option(byNdvi ? "NDVI" : "IMAGE", args->source,
                  byNdvi ? "NDVI product (band 1; 253 no data, 254 water, 255 cloud)"
                         : "Image with red and near-infrared bands")
      ->required();
  quel::cli::AddOutputOptions(cmd, &args->out, "float32");
  cmd->add_option("--table", args->table,
                  "Look-up table: a header line, then 20 NDVI rows of 7 numbers (column n the "
                  "value of land-cover class n)")
      ->required();
  cmd->add_option("--landcover", args->landCover,
                  "Land-cover raster of 1 km cells (classes 1-6); default: \"LandCover\" of "
                  "\"LAI Land Cover\" in the parameter file");
  cmd->add_option("--param-file", args->paramFile,
                  "Parameter file (INI), only read: bands, \"SetNullValue\", \"NDVI_Scale\", "
                  "\"LandCover\"");
  quel::cli::AddStrictOption(cmd);
  if (!byNdvi) {
    args->redOption = cmd->add_option("--red", args->red, "Red band number (default 1)")
                          ->group("Bands");
    args->nirOption = cmd->add_option("--nir", args->nir, "Near-infrared band number (default 2)")
                          ->group("Bands");
  }
  cmd->callback([args, byNdvi]() { quel::cli::SetExitCode(RunLai(*args, byNdvi)); });
}

const quel::cli::RegisterCommand kRegisterLai(50, [](CLI::App& app) {
  AddLaiCommand(app, false);
  AddLaiCommand(app, true);
});

}  // namespace
