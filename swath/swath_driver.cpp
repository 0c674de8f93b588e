// The swath gridding driver: finds a granule's files and runs the gridding tool once per
// selected resolution, a band table beside each output.
#include <string>
#include <vector>

#include "frame/failure_reasons.h"
#include "frame/last_error.h"
#include "quelBaseEnv.h"
#include "quelSystem.h"
#include "swath/swath_gridding.h"

namespace quel {

namespace {

const char* const kInputPatterns[4] = {"*MOD021KM.hdf", "*MOD02HKM.hdf", "*MOD02QKM.hdf",
                                       "*MOD03.hdf"};

bool Given(const char* text) { return text && *text; }

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The tool reads its data folder from MRTDATADIR; a value already set is the user's and stays.
void EnsureToolDataFolder() {
  std::string existing;
  if (GetEnvText("MRTDATADIR", &existing)) return;
  const QuelEnvDirectories* dirs = GetEnvDirectories();
  if (!dirs) return;
  SetEnvText("MRTDATADIR", std::string(dirs->ProgramDir) + "/data/");
}

const std::string& InputOf(const SwathInputSet& inputs, int resolution) {
  switch (resolution) {
    case 0: return inputs.File1KM;
    case 1: return inputs.FileHKM;
    default: return inputs.FileQKM;
  }
}

}  // namespace

int FindSwathInputs(const std::string& folder, SwathInputSet* inputs) {
  if (!inputs) return 0;
  *inputs = SwathInputSet();
  const std::vector<std::string> hdf = FindFiles(folder, "*.hdf");
  if (hdf.empty()) return Failure(0, "no .hdf file in " + folder);

  const std::string& first = hdf.front();
  const std::size_t slash = first.find_last_of('/');
  const std::string found = slash == std::string::npos ? folder : first.substr(0, slash);
  std::string title = slash == std::string::npos ? first : first.substr(slash + 1);
  title = title.substr(0, title.find_last_of('.'));
  std::string base;
  for (std::size_t start = 0; start <= title.size() && base.empty();) {
    std::size_t end = title.find('.', start);
    if (end == std::string::npos) end = title.size();
    base = title.substr(start, end - start);
    start = end + 1;
  }

  std::string* targets[4] = {&inputs->File1KM, &inputs->FileHKM, &inputs->FileQKM,
                             &inputs->GeoFile};
  for (int i = 0; i < 4; ++i) {
    const std::vector<std::string> matches = FindFiles(found, base + kInputPatterns[i]);
    if (matches.empty()) {
      *inputs = SwathInputSet();
      return Failure(0, "no complete granule in " + found + ": " + base + kInputPatterns[i] +
                            " is missing (*MOD021KM.hdf, *MOD02HKM.hdf, *MOD02QKM.hdf and "
                            "*MOD03.hdf sharing a base name are needed)");
    }
    *targets[i] = matches.front();
  }
  inputs->BaseName = base;
  inputs->Folder = found;
  return 1;
}

int RunToolHidden(const std::vector<std::string>& argv, int* exitStatus) {
  if (argv.empty()) return 0;
  std::vector<const char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(arg.c_str());
  pointers.push_back(nullptr);
  int status = -1;
  const int32_t rc = QuelSpawnAndWait(nullptr, pointers.data(),
                                      QUEL_SPAWN_SEARCH_PATH | QUEL_SPAWN_NULL_STDIO, &status);
  if (rc != 0) return 0;
  if (exitStatus) *exitStatus = status;
  return 1;
}

int GridSwathGranule(const char* inputFolder, const char* outputFolder, const char* settingsPath,
                     const MRTSwathParam* param, SwathGridReport* report,
                     const SwathBeforeRun& beforeRun) {
  SwathGridReport local;
  SwathGridReport& out = report ? *report : local;
  out = SwathGridReport();
  ClearLastError();  // a front end calling this directly reads the reason as an export's caller

  if (!Given(inputFolder) || !Given(outputFolder)) {
    return Failure(0, MissingArguments("input or output folder"));
  }
  const bool fromFile = Given(settingsPath);
  if (!fromFile && !param) {
    return Failure(0, "neither a settings file nor a parameter record was given");
  }
  int first = 0, last = kSwathResolutionCount - 1;
  if (param) {
    if (param->Resolution < 0 || param->Resolution > 3) {
      return Failure(0, "resolution " + std::to_string(param->Resolution) +
                            " is not 0 (1 km), 1 (500 m), 2 (250 m) or 3 (all)");
    }
    if (param->Resolution < 3) first = last = param->Resolution;
  }

  EnsureToolDataFolder();
  if (!FindSwathInputs(inputFolder, &out.inputs)) return 0;

  int result = 1;
  for (int r = first; r <= last; ++r) {
    SwathRunSettings settings;
    if (fromFile) {
      if (!ReadSwathSettings(settingsPath, r, &settings)) {
        result = FailureIn(0, "cannot read the gridding settings");  // the reason says why
        break;
      }
    } else {
      settings = SwathSettingsFromParam(r, *param);
    }
    if (!settings.Out) continue;

    if (!MakeFolders(outputFolder)) {
      result = Failure(0, std::string("cannot create the folder ") + outputFolder);
      break;
    }
    SwathRunReport run;
    run.resolution = r;
    // Only the file name is upper-cased: the folder is the caller's, as given.
    run.outputPath = JoinPath(outputFolder, AsciiUpper(out.inputs.BaseName + ".PRJ" +
                                                       SwathResolutionName(r)));
    run.bandTablePath = run.outputPath + ".txt";
    if (beforeRun && !beforeRun(r, run.outputPath)) {
      out.stopped = true;
      break;
    }
    run.bandTableWritten = WriteBandTable(r, run.bandTablePath, settings.Sds);

    settings.InputFile = InputOf(out.inputs, r);
    settings.GeoFile = out.inputs.GeoFile;
    settings.OutputFile = run.outputPath;
    run.commandLine = SwathCommandLine(settings, param);
    run.started = RunToolHidden(SwathToolArgv(settings, param), &run.exitStatus) == 1;
    out.runs.push_back(std::move(run));
  }
  return result;
}

}  // namespace quel

int ExecMRTSwath(const char* inputFolder, const char* outputFolder, const char* settingsPath,
                 const MRTSwathParam* param) {
  return quel::GuardExport(1, 0, [&] {
    return quel::GridSwathGranule(inputFolder, outputFolder, settingsPath, param, nullptr);
  });
}
