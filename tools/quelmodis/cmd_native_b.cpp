// quelmodis composite | tci | vci | avi: the multi-date products over rasters on disk.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"
#include "tools/quelmodis/command.h"

namespace {

// The input rasters of one command, closed when it ends.
class OpenRasters {
 public:
  // Also runs after a failed Open, so rasters opened before the failing path are closed as well.
  ~OpenRasters() {
    for (void* d : datasets_) qvRSClose(d);
  }
  // Opens every path read-only; on failure names the path in *error.
  bool Open(const std::vector<std::string>& paths, std::string* error) {
    // Stops at the first path that cannot be opened. Handles are stored in the order of the paths,
    // which lets callers address them by position.
    for (const std::string& path : paths) {
      void* d = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
      if (!d) {
        *error = "cannot open raster " + path;
        return false;
      }
      datasets_.push_back(d);
    }
    return true;
  }
  // Unchecked: callers use indexes below the number of paths that Open accepted.
  void* operator[](size_t i) const { return datasets_[i]; }
  // The contiguous handle array for exports that take a list, to be passed together with count().
  // This object keeps ownership.
  void** data() { return datasets_.data(); }
  int count() const { return static_cast<int>(datasets_.size()); }

 private:
  std::vector<void*> datasets_;
};

// Options every command shares: the output driver, and for some the type and scale.
struct OutputArgs {
  std::string output;
  std::string driver;
  // Float32 unless a command sets another default before parsing, as composite does.
  int type = QVRS_Float32;
  double scale = 1.0;

  // --driver, else from the output's extension, else GTiff.
  std::string Driver() const {
    // An explicit driver is returned as typed. Otherwise a null or empty answer for the extension
    // means it was not recognised, and GTiff is used.
    if (!driver.empty()) return driver;
    const char* byExtension = GetOutImgFormate(output.c_str());
    return byExtension && *byExtension ? byExtension : "GTiff";
  }
};

void AddDriverOption(CLI::App* cmd, OutputArgs* out) {
  cmd->add_option("--driver", out->driver,
                  "Output driver: GTiff, HFA or VELDORMSI; default from OUT's extension "
                  "(.tif, .img, .msi), else GTiff");
}

void AddScaleOption(CLI::App* cmd, OutputArgs* out, const char* what) {
  cmd->add_option("--scale", out->scale, what)->default_val(1.0);
}

// Binds --type but sets no default: the value already in out->type applies when the option is
// absent, and the caller must keep it in step with the default named in the help. The fallback
// text is used just when same is not allowed.
void AddTypeOption(CLI::App* cmd, OutputArgs* out, bool allowSame, const std::string& fallback) {
  // The numbers are the type codes later cast to QVRSDataType, so names and values must stay
  // paired.
  std::map<std::string, int> types = {{"byte", 1},  {"uint16", 2},  {"int16", 3},  {"uint32", 4},
                                      {"int32", 5}, {"float32", 6}, {"float64", 7}};
  // Where same is not allowed, leaving it out of the map makes the parser reject it, so code 0
  // cannot be chosen by name there.
  if (allowSame) types["same"] = 0;
  // The transformer turns a name in any case into its number before it is stored in the int:
  // FLOAT32 becomes 6.
  cmd->add_option("--type", out->type,
                  std::string("Output sample type: byte, uint16, int16, uint32, int32, float32, "
                              "float64") +
                      (allowSame ? ", or same (the first input's)" : ""))
      ->transform(CLI::CheckedTransformer(types, CLI::ignore_case))
      ->option_text(allowSame ? "TYPE (default same)" : "TYPE (default " + fallback + ")");
}

// The message for a failed run; a stop is reported as such whatever code came back.
int Report(const char* what, int32_t code, const std::string& output, const std::string& hint) {
  // Success is tested before the stop flag, so a run that returned 0 is reported as written even
  // if a stop was asked for. The hint is used just for codes that have no message of their own.
  if (code == 0) {
    std::printf("%s written to %s\n", what, output.c_str());
    return 0;
  }
  // Comes ahead of the code tests because a stopped run may return a code that would otherwise
  // read as a failure. The message tells the user that the output file is still there.
  if (IsStopProgress()) {
    return quelcli::Fail(std::string(what) + " stopped on request; " + output +
                         " keeps what was written");
  }
  if (code == QUEL_NULL_INPUT) return quelcli::Fail(std::string(what) + ": an input is missing");
  return quelcli::Fail(std::string(what) + " failed (code " + std::to_string(code) + "): " + hint);
}

// The initial values are the real defaults: 1 is mean in the method map, and limits of 0 allow no
// water or cloud input at a cell. The parser changes just what is typed.
struct CompositeArgs {
  OutputArgs out;
  std::vector<std::string> inputs;
  int method = 1;
  int maxWater = 0;
  int maxCloud = 0;
  bool intersect = false;
  double nodata = 253.0;
  std::string settings;
  std::string section = "Synthesis";
};

// Opens the inputs, copies the options into the parameter record and runs the export. The rasters
// stay open until the function returns, after the report.
int RunComposite(CompositeArgs& a) {
  OpenRasters rasters;
  std::string error;
  if (!rasters.Open(a.inputs, &error)) return quelcli::Fail(error);
  // Value-initialised, so fields not assigned below are zero rather than undefined.
  SynthesisParm parm{};
  // Must equal the length of the handle array passed below, so it is taken from the opened rasters
  // and not from the argument list.
  parm.ImageCount = rasters.count();
  parm.Method = a.method;
  parm.MaxWaterCount = a.maxWater;
  parm.MaxCloudCount = a.maxCloud;
  parm.Intersect = a.intersect ? 1 : 0;
  parm.SrcNoData = a.nodata;
  parm.DstScalar = a.out.scale;
  const std::string driver = a.out.Driver();
  // Without --settings the file name goes in as null while the section name is still passed. The
  // parameter record goes along in both cases.
  const int32_t code = quelMODISSynthesis(
      rasters.data(), a.out.output.c_str(), driver.c_str(), static_cast<QVRSDataType>(a.out.type),
      a.section.c_str(), a.settings.empty() ? nullptr : a.settings.c_str(), &parm, nullptr);
  return Report("composite", code, a.out.output,
                "the inputs must share one cell size and overlap (with --intersect), and " +
                    a.out.output + " must be creatable with driver " + driver);
}

// second and third are named by position, not by meaning: for tci they are the minimum and the
// maximum, for vci the maximum and the minimum.
struct ConditionArgs {
  OutputArgs out;
  std::string current, second, third;
};

// Runs tci or vci according to the name; a name other than tci takes the vci branch.
int RunCondition(const char* what, ConditionArgs& a) {
  OpenRasters rasters;
  std::string error;
  // The order matters, as the exports receive the rasters by position. By the formulas in the help
  // texts both indices equal (third - current) / (third - second). For tci with 290, 280 and 320
  // that is 30 / 40 = 0.75; for vci with 0.5, 0.8 and 0.2 it is -0.3 / -0.6 = 0.5.
  if (!rasters.Open({a.current, a.second, a.third}, &error)) return quelcli::Fail(error);
  const std::string driver = a.out.Driver();
  // Both exports run one computation; the order of the extremes makes the index.
  const int32_t code = std::string(what) == "tci"
                           ? quelTCIByV7x(rasters[0], rasters[1], rasters[2], a.out.output.c_str(),
                                          driver.c_str(), nullptr)
                           : quelVCIByV7x(rasters[0], rasters[1], rasters[2], a.out.output.c_str(),
                                          driver.c_str(), nullptr);
  return Report(what, code, a.out.output,
                "cannot create " + a.out.output + " with driver " + driver);
}

struct AnomalyArgs {
  OutputArgs out;
  std::string current, reference;
};

// Current comes first and reference second, the order in which the help describes the difference.
// The scale is passed separately, as there is no parameter record here.
int RunAnomaly(AnomalyArgs& a) {
  OpenRasters rasters;
  std::string error;
  if (!rasters.Open({a.current, a.reference}, &error)) return quelcli::Fail(error);
  const std::string driver = a.out.Driver();
  const int32_t code =
      quelCquelAVIProc(rasters[0], rasters[1], a.out.output.c_str(), driver.c_str(),
                       static_cast<QVRSDataType>(a.out.type), a.out.scale, nullptr);
  return Report("avi", code, a.out.output,
                "the two rasters must share one cell size and overlap, and " + a.out.output +
                    " must be creatable with driver " + driver);
}

// The names and help of the second and third positional are parameters because tci and vci take
// their extremes in opposite order. Positionals are filled in the order they are added, so the
// add_option calls must keep this sequence.
void AddCondition(CLI::App& app, const char* name, const char* description, const char* second,
                  const char* secondHelp, const char* third, const char* thirdHelp) {
  auto args = std::make_shared<ConditionArgs>();
  CLI::App* cmd = app.add_subcommand(name, description);
  cmd->add_option("CURRENT", args->current, "Current raster (band 1)")->required();
  cmd->add_option(second, args->second, secondHelp)->required();
  cmd->add_option(third, args->third, thirdHelp)->required();
  cmd->add_option("OUT", args->out.output, "Output raster (float32, on CURRENT's grid)")
      ->required();
  AddDriverOption(cmd, &args->out);
  // Copied into a string so that the callback owns the name and does not depend on the lifetime of
  // the caller's pointer.
  const std::string which = name;
  cmd->callback([args, which]() { quelcli::SetExitCode(RunCondition(which.c_str(), *args)); });
}

const quelcli::RegisterCommand kRegisterComposite(60, [](CLI::App& app) {
  auto args = std::make_shared<CompositeArgs>();
  CLI::App* cmd = app.add_subcommand(
      "composite",
      "Composite several co-registered rasters cell by cell (mean, maximum or minimum); "
      "no-data is left out, water (254) and cloud (255) count against limits");
  cmd->add_option("OUT", args->out.output, "Output raster")->required();
  cmd->add_option("INPUTS", args->inputs, "Input rasters (band 1), one cell size")->required();
  // These numbers go unchanged into SynthesisParm::Method, and mean must stay at 1 to agree with
  // the default in CompositeArgs.
  const std::map<std::string, int> methods = {{"mean", 1}, {"max", 2}, {"min", 3}};
  cmd->add_option("--method", args->method, "mean, max or min")
      ->transform(CLI::CheckedTransformer(methods, CLI::ignore_case))
      ->option_text("METHOD (default mean)");
  cmd->add_option("--max-water", args->maxWater,
                  "Most inputs that may be water at a cell for a composite value")
      ->default_val(0);
  cmd->add_option("--max-cloud", args->maxCloud,
                  "Most inputs that may be cloud at a cell for a composite value")
      ->default_val(0);
  cmd->add_flag("--intersect", args->intersect,
                "Cover the intersection of the inputs' extents (default: their union)");
  cmd->add_option("--nodata", args->nodata, "The inputs' no-data value")->default_val(253.0);
  AddScaleOption(cmd, &args->out, "Output scale (composite values are scale x value)");
  // Replaces the Float32 default with 0, the code of same, so that the behaviour without --type
  // agrees with the help text.
  args->out.type = 0;
  AddTypeOption(cmd, &args->out, true, "same");
  AddDriverOption(cmd, &args->out);
  CLI::Option* settings = cmd->add_option(
      "--settings", args->settings,
      "Compositing settings file (created from these options when missing); its section sets "
      "water and cloud values, block size, output offset and special-value scaling");
  // needs(settings) makes the parser refuse --section without --settings, where a section name
  // would have no file to refer to.
  cmd->add_option("--section", args->section, "Section of the settings file")
      ->default_str("Synthesis")
      ->needs(settings);
  cmd->callback([args]() { quelcli::SetExitCode(RunComposite(*args)); });
});

// Minimum second, maximum third. Swapping these two names without swapping the formula's roles
// would turn the index round.
const quelcli::RegisterCommand kRegisterTci(61, [](CLI::App& app) {
  AddCondition(app, "tci",
               "Temperature condition index (BTMAX - BT) / (BTMAX - BTMIN): pass the minimum "
               "brightness temperature second and the maximum third",
               "BTMIN", "Multi-date minimum brightness temperature (band 1), passed second",
               "BTMAX", "Multi-date maximum brightness temperature (band 1), passed third");
});

// Maximum second, minimum third, the reverse of tci; this is what lets both commands share
// RunCondition.
const quelcli::RegisterCommand kRegisterVci(62, [](CLI::App& app) {
  AddCondition(app, "vci",
               "Vegetation condition index (NDVI - NDVIMIN) / (NDVIMAX - NDVIMIN): pass the "
               "maximum NDVI second and the minimum third",
               "NDVIMAX", "Multi-date maximum NDVI (band 1), passed second", "NDVIMIN",
               "Multi-date minimum NDVI (band 1), passed third");
});

// Uses the Float32 default of OutputArgs and does not offer same, so the output type does not
// follow the inputs.
const quelcli::RegisterCommand kRegisterAvi(63, [](CLI::App& app) {
  auto args = std::make_shared<AnomalyArgs>();
  CLI::App* cmd = app.add_subcommand(
      "avi",
      "Anomaly vegetation index: scale x CURRENT - REFERENCE over the common area; no-data, "
      "water and cloud of either raster pass through");
  cmd->add_option("CURRENT", args->current, "Current raster (band 1)")->required();
  cmd->add_option("REFERENCE", args->reference,
                  "Reference raster (band 1), e.g. a multi-year mean; same cell size")
      ->required();
  cmd->add_option("OUT", args->out.output, "Output raster")->required();
  AddScaleOption(cmd, &args->out, "Scale applied to CURRENT and to the special values");
  AddTypeOption(cmd, &args->out, false, "float32");
  AddDriverOption(cmd, &args->out);
  cmd->callback([args]() { quelcli::SetExitCode(RunAnomaly(*args)); });
});

}  // namespace
