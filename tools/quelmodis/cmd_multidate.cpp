// quelmodis composite | tci | vci | avi: the multi-date products over rasters on disk.
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"
#include "tools/quelmodis/command.h"
#include "tools/quelmodis/settings_check.h"

namespace {

using quel::cli::OutputOptions;

// The input rasters of one command, closed when it ends.
class OpenRasters {
 public:
  // Opens every path read-only; on failure names the path in *error.
  bool Open(const std::vector<std::string>& paths, std::string* error) {
    for (const std::string& path : paths) {
      rasters_.push_back(std::make_unique<quel::cli::OpenRaster>());
      if (!rasters_.back()->Open(path, false, "raster", error)) return false;
      datasets_.push_back(rasters_.back()->get());
    }
    return true;
  }
  void* operator[](size_t i) const { return datasets_[i]; }
  void** data() { return datasets_.data(); }
  int count() const { return static_cast<int>(datasets_.size()); }

 private:
  std::vector<std::unique_ptr<quel::cli::OpenRaster>> rasters_;
  std::vector<void*> datasets_;
};

void AddScaleOption(CLI::App* cmd, double* scale, const char* what) {
  cmd->add_option("--scale", *scale, what)->default_val(1.0)->check(quel::cli::FiniteNumber());
}

struct CompositeArgs {
  OutputOptions out;
  double scale = 1.0;
  std::vector<std::string> inputs;
  int method = 1;
  int maxWater = 0;
  int maxCloud = 0;
  bool intersect = false;
  double nodata = 253.0;
  std::string settings;
  std::string section = "Synthesis";
};

int RunComposite(CompositeArgs& a) {
  std::string error;
  std::vector<std::string> read = a.inputs;
  read.push_back(a.settings);
  if (!a.out.Resolve(read, &error)) return quel::cli::Fail(error);
  if (!quel::cli::CheckSettingsFile(a.settings, quel::cli::SettingsKind::Composite, "", true)) return 1;
  OpenRasters rasters;
  if (!rasters.Open(a.inputs, &error)) return quel::cli::Fail(error);
  SynthesisParm parm{};
  parm.ImageCount = rasters.count();
  parm.Method = a.method;
  parm.MaxWaterCount = a.maxWater;
  parm.MaxCloudCount = a.maxCloud;
  parm.Intersect = a.intersect ? 1 : 0;
  parm.SrcNoData = a.nodata;
  parm.DstScalar = a.scale;
  return a.out.Produce("composite", [&](const char* path, const char* driver) {
    return quelMODISSynthesis(rasters.data(), path, driver,
                              static_cast<QVRSDataType>(a.out.resolvedType), a.section.c_str(),
                              a.settings.empty() ? nullptr : a.settings.c_str(), &parm, nullptr);
  });
}

struct ConditionArgs {
  OutputOptions out;
  std::string current, second, third;
};

int RunCondition(const char* what, ConditionArgs& a) {
  std::string error;
  const std::vector<std::string> inputs{a.current, a.second, a.third};
  if (!a.out.Resolve(inputs, &error)) return quel::cli::Fail(error);
  OpenRasters rasters;
  if (!rasters.Open(inputs, &error)) return quel::cli::Fail(error);
  // Both exports run one computation; the order of the extremes makes the index.
  const bool tci = std::string(what) == "tci";
  return a.out.Produce(what, [&](const char* path, const char* driver) {
    return tci ? quelTCIByV7x(rasters[0], rasters[1], rasters[2], path, driver, nullptr)
               : quelVCIByV7x(rasters[0], rasters[1], rasters[2], path, driver, nullptr);
  });
}

struct AnomalyArgs {
  OutputOptions out;
  double scale = 1.0;
  std::string current, reference;
};

int RunAnomaly(AnomalyArgs& a) {
  std::string error;
  const std::vector<std::string> inputs{a.current, a.reference};
  if (!a.out.Resolve(inputs, &error)) return quel::cli::Fail(error);
  OpenRasters rasters;
  if (!rasters.Open(inputs, &error)) return quel::cli::Fail(error);
  return a.out.Produce("avi", [&](const char* path, const char* driver) {
    return quelCquelAVIProc(rasters[0], rasters[1], path, driver,
                            static_cast<QVRSDataType>(a.out.resolvedType), a.scale, nullptr);
  });
}

void AddCondition(CLI::App& app, const char* name, const char* description, const char* second,
                  const char* secondHelp, const char* third, const char* thirdHelp) {
  auto args = std::make_shared<ConditionArgs>();
  CLI::App* cmd = app.add_subcommand(name, description);
  cmd->add_option("CURRENT", args->current, "Current raster (band 1)")->required();
  cmd->add_option(second, args->second, secondHelp)->required();
  cmd->add_option(third, args->third, thirdHelp)->required();
  quel::cli::AddOutputPath(cmd, &args->out, "Output raster (float32, on CURRENT's grid)");
  quel::cli::AddDriverOption(cmd, &args->out);
  const std::string which = name;
  cmd->callback([args, which]() { quel::cli::SetExitCode(RunCondition(which.c_str(), *args)); });
}

const quel::cli::RegisterCommand kRegisterComposite(60, [](CLI::App& app) {
  auto args = std::make_shared<CompositeArgs>();
  CLI::App* cmd = app.add_subcommand(
      "composite",
      "Composite several co-registered rasters cell by cell (mean, maximum or minimum); "
      "no-data is left out, water (254) and cloud (255) count against limits");
  quel::cli::AddOutputPath(cmd, &args->out);
  cmd->add_option("INPUTS", args->inputs, "Input rasters (band 1), one cell size")->required();
  cmd->add_option("--method", args->method, "mean, max or min")
      ->transform(quel::cli::Choice({{"mean", 1}, {"max", 2}, {"min", 3}}))
      ->type_name("mean|max|min")
      ->default_str("mean");
  cmd->add_option("--max-water", args->maxWater,
                  "Most inputs that may be water at a cell for a composite value")
      ->default_val(0)
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  cmd->add_option("--max-cloud", args->maxCloud,
                  "Most inputs that may be cloud at a cell for a composite value")
      ->default_val(0)
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  cmd->add_flag("--intersect", args->intersect,
                "Cover the intersection of the inputs' extents (default: their union)");
  cmd->add_option("--nodata", args->nodata, "The inputs' no-data value")
      ->default_val(253.0)
      ->check(quel::cli::FiniteNumber());
  AddScaleOption(cmd, &args->scale, "Output scale (composite values are scale x value)");
  quel::cli::AddTypeOption(cmd, &args->out, "same", true);
  quel::cli::AddDriverOption(cmd, &args->out);
  CLI::Option* settings = cmd->add_option(
      "--settings", args->settings,
      "Compositing settings file (created from these options when missing); its section sets "
      "water and cloud values, block size, output offset and special-value scaling");
  cmd->add_option("--section", args->section, "Section of the settings file")
      ->default_str("Synthesis")
      ->needs(settings);
  quel::cli::AddStrictOption(cmd);
  cmd->callback([args]() { quel::cli::SetExitCode(RunComposite(*args)); });
});

const quel::cli::RegisterCommand kRegisterTci(61, [](CLI::App& app) {
  AddCondition(app, "tci",
               "Temperature condition index (BTMAX - BT) / (BTMAX - BTMIN): pass the minimum "
               "brightness temperature second and the maximum third",
               "BTMIN", "Multi-date minimum brightness temperature (band 1), passed second",
               "BTMAX", "Multi-date maximum brightness temperature (band 1), passed third");
});

const quel::cli::RegisterCommand kRegisterVci(62, [](CLI::App& app) {
  AddCondition(app, "vci",
               "Vegetation condition index (NDVI - NDVIMIN) / (NDVIMAX - NDVIMIN): pass the "
               "maximum NDVI second and the minimum third",
               "NDVIMAX", "Multi-date maximum NDVI (band 1), passed second", "NDVIMIN",
               "Multi-date minimum NDVI (band 1), passed third");
});

const quel::cli::RegisterCommand kRegisterAvi(63, [](CLI::App& app) {
  auto args = std::make_shared<AnomalyArgs>();
  CLI::App* cmd = app.add_subcommand(
      "avi",
      "Anomaly vegetation index: scale x CURRENT - REFERENCE over the common area; no-data, "
      "water and cloud of either raster pass through");
  cmd->add_option("CURRENT", args->current, "Current raster (band 1)")->required();
  cmd->add_option("REFERENCE", args->reference,
                  "Reference raster (band 1), e.g. a multi-year mean; same cell size")
      ->required();
  quel::cli::AddOutputPath(cmd, &args->out);
  AddScaleOption(cmd, &args->scale, "Scale applied to CURRENT and to the special values");
  quel::cli::AddTypeOption(cmd, &args->out, "float32");
  quel::cli::AddDriverOption(cmd, &args->out);
  cmd->callback([args]() { quel::cli::SetExitCode(RunAnomaly(*args)); });
});

}  // namespace
