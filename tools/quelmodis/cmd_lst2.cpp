// quelmodis lst2: land-surface temperature computed pixel by pixel.
#include <memory>
#include <string>

#include "products/native/lst2.h"
#include "quelModisProduction.h"
#include "quelRasterData.h"
#include "tools/quelmodis/command.h"
#include "tools/quelmodis/settings_check.h"

namespace {

using quel::cli::OpenRaster;
using quel::cli::OutputOptions;

struct Lst2Args {
  std::string source;
  std::string paramFile;
  OutputOptions out;
  // NIR, red, 19, 31, 32 as in Lst2Param, with the sections holding them.
  int bands[5] = {2, 1, 21, 33, 34};
  CLI::Option* options[5] = {};
};

const char* const kLst2Sections[5] = {"LST2 Nir Red Band", "LST2 Red Band", "LST2 19 Band",
                                      "LST2 31 Band", "LST2 32 Band"};

int RunLst2(Lst2Args& a) {
  std::string error;
  if (!a.out.Resolve({a.source, a.paramFile}, &error)) return quel::cli::Fail(error);
  if (!quel::cli::CheckSettingsFile(a.paramFile, quel::cli::SettingsKind::Product, "lst2", true)) return 1;
  OpenRaster source;
  if (!source.Open(a.source, false, "raster", &error)) return quel::cli::Fail(error);
  bool given = false;
  for (CLI::Option* o : a.options) given = given || o->count() > 0;
  // Options override the band numbers the product would use with this parameter file.
  const char* paramFile = a.paramFile.empty() ? nullptr : a.paramFile.c_str();
  const Lst2Settings values = quel::PreviewLst2Settings(paramFile);
  const int32_t inUse[5] = {values.Nir.BandNo, values.Red.BandNo, values.Band19.BandNo,
                            values.Band31.BandNo, values.Band32.BandNo};
  int bands[5];
  for (int k = 0; k < 5; ++k) bands[k] = a.options[k]->count() > 0 ? a.bands[k] : inUse[k];
  const Lst2Param record{bands[0], bands[1], bands[2], bands[3], bands[4]};
  const Lst2Param* param = given || !paramFile ? &record : nullptr;
  return a.out.Produce("lst2", [&](const char* path, const char* driver) {
    return quelLst2Production(source.get(), nullptr, path, driver,
                              static_cast<QVRSDataType>(a.out.resolvedType), paramFile, param,
                              nullptr);
  });
}

void AddLst2Command(CLI::App& app) {
  auto args = std::make_shared<Lst2Args>();
  CLI::App* cmd = app.add_subcommand(
      "lst2", "Land-surface temperature pixel by pixel from red, NIR and bands 19, 31 and 32");
  cmd->add_option("SRC", args->source, "Source image with the five bands")->required();
  quel::cli::AddOutputOptions(cmd, &args->out, "float32");
  cmd->add_option("--param-file", args->paramFile,
                  "Parameter file (INI): read when it exists (scales, offsets, bands), else "
                  "created with the fresh values");
  quel::cli::AddStrictOption(cmd);
  const char* names[5] = {"--nir", "--red", "--b19", "--b31", "--b32"};
  const char* meanings[5] = {"near-infrared band", "red band", "band 19", "band 31", "band 32"};
  for (int k = 0; k < 5; ++k) {
    args->options[k] =
        cmd->add_option(names[k], args->bands[k],
                        std::string("Number of the ") + meanings[k] + " (\"" + kLst2Sections[k] +
                            "\"; default " + std::to_string(args->bands[k]) + ")")
            ->group("Bands");
  }
  cmd->footer("Band options override the parameter file for this run only; scales and offsets "
              "always come from the file (or the fresh values).");
  cmd->callback([args]() { quel::cli::SetExitCode(RunLst2(*args)); });
}

const quel::cli::RegisterCommand kRegisterLst2(51, [](CLI::App& app) { AddLst2Command(app); });

}  // namespace
