// The swath gridding driver: finds a granule's files and runs the gridding tool once per
// selected resolution, a band table beside each output.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "frame/failure_reasons.h"
#include "frame/last_error.h"
#include "quelBaseEnv.h"
#include "quelProgress.h"
#include "quelRasterData.h"
#include "quelSystem.h"
#include "swath/hdf4_structure.h"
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

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsExecutableFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}

// The folder of the running program; "" when /proc/self/exe cannot be read.
std::string RunningProgramFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

// A scratch file for the tool's standard error in the temporary folder; "" when none can be made
// (the run then goes on without the tool's own words).
std::string MakeStderrScratch() {
  const QuelEnvDirectories* dirs = GetEnvDirectories();
  std::string folder = dirs && *dirs->TempDir ? dirs->TempDir : "/tmp";
  std::string name = JoinPath(folder, "swath2grid-stderr-XXXXXX");
  const int fd = mkstemp(name.data());
  if (fd < 0) return std::string();
  close(fd);
  return name;
}

// What the tool said on its standard error: its last message line ("swath2grid: ..."), not the
// hint it may print after it; else its last non-blank line. Cut to a readable length.
std::string ToolMessageOf(const std::string& path) {
  constexpr std::streamoff kTail = 4096;
  constexpr std::size_t kMaxLine = 300;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::string();
  const std::streamoff size = in.tellg();
  in.seekg(size > kTail ? size - kTail : 0);
  std::istringstream tail(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  const std::string prefix = std::string(kSwathToolName) + ": ";
  std::string message, last;
  for (std::string line; std::getline(tail, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    last = line;
    if (line.compare(0, prefix.size(), prefix) == 0) message = line;
  }
  std::string line = message.empty() ? last : message;
  if (line.size() > kMaxLine) line = line.substr(0, kMaxLine) + "...";
  return line;
}

// Rasters beginning with the run's -of path, written since `since` (an older one is an earlier
// run's, not this run's result).
std::vector<SwathRaster> RastersOf(const SwathRunReport& run,
                                   std::filesystem::file_time_type since) {
  std::vector<SwathRaster> found;
  for (const std::string& path : FindFiles(FolderOf(run.outputPath), NameOf(run.outputPath) + "*")) {
    if (path == run.bandTablePath) continue;
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec || written < since) continue;
    void* dataset = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
    if (!dataset) continue;
    found.push_back({path, qvRSGetRasterXSize(dataset), qvRSGetRasterYSize(dataset),
                     qvRSGetRasterCount(dataset)});
    qvRSClose(dataset);
  }
  return found;
}

// A killed tool cannot remove the scratch raster it was writing (".swath2grid-<pid>-<name>").
void RemoveScratchOfKilledTool(const SwathRunReport& run, int32_t pid) {
  for (const std::string& path :
       FindFiles(FolderOf(run.outputPath), ".swath2grid-" + std::to_string(pid) + "-*")) {
    std::remove(path.c_str());
  }
}

// Why the tool's run gave no raster; "" when it gridded the resolution.
std::string ToolFailure(const SwathRunReport& run, const QuelProcessEnd& end,
                        const std::string& toolSaid) {
  const std::string said = toolSaid.empty() ? "" : " (it said: " + toolSaid + ")";
  if (!run.started) {
    return "swath2grid could not be started (looked for " + SwathToolSearchText() + ")";
  }
  if (run.stopped) return kStopRequested;
  if (end.signal != 0) {
    return "swath2grid was killed by signal " + std::to_string(end.signal) + " (" +
           QuelSignalDescription(end.signal) + ")" + said;
  }
  if (end.exitCode != 0) return "swath2grid exited with status " + std::to_string(end.exitCode) + said;
  if (run.rasters.empty()) {
    return "swath2grid exited with status 0 but wrote no raster named " + run.outputPath + "*" +
           said;
  }
  return std::string();
}

// Runs the tool for one resolution and fills the run's outcome; the band table of a resolution
// that was not gridded is removed, so it never stands alone.
void RunResolution(const SwathRunSettings& settings, const MRTSwathParam* param,
                   const std::vector<std::string>& environment, SwathRunReport* run) {
  for (const std::string* input : {&settings.InputFile, &settings.GeoFile}) {
    std::string why;
    if (!CheckHdf4Structure(*input, &why)) {
      run->failure = NameOf(*input) + " is not a whole HDF4 file: " + why;
      return;
    }
  }
  run->bandTableWritten = WriteBandTable(run->resolution, run->bandTablePath, settings.Sds);
  run->commandLine = SwathCommandLine(settings, param);

  // File times may lag the clock by a tick: a second of slack.
  const auto since = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);
  const std::string stderrPath = MakeStderrScratch();
  QuelProcessEnd end{};
  run->started = RunToolHidden(SwathToolArgv(settings, param), &end, stderrPath, FindSwathTool(),
                               environment, &run->stopped) == 1;
  const std::string toolSaid = stderrPath.empty() ? "" : ToolMessageOf(stderrPath);
  if (!stderrPath.empty()) std::remove(stderrPath.c_str());
  if (run->started) {
    run->exitStatus = end.signal ? 128 + end.signal : end.exitCode;
    run->signal = end.signal;
    if (end.signal) RemoveScratchOfKilledTool(*run, end.pid);
    if (end.exitCode == 0) run->rasters = RastersOf(*run, since);
  }
  run->failure = ToolFailure(*run, end, toolSaid);
  if (!run->gridded() && run->bandTableWritten) {
    std::remove(run->bandTablePath.c_str());
    run->bandTableWritten = false;
  }
}

// True when the user set `name` to a non-empty value.
bool UserSet(const char* name) {
  std::string value;
  return GetEnvText(name, &value) && !value.empty();
}

// What a tool run adds to its environment: a single OpenBLAS thread unless the user chose:
// libgdal pulls in OpenBLAS, which otherwise starts a spinning thread per core in every tool run.
std::vector<std::string> ToolEnvironment() {
  std::vector<std::string> environment;
  if (!UserSet("OPENBLAS_NUM_THREADS")) environment.push_back("OPENBLAS_NUM_THREADS=1");
  return environment;
}

// Runs the planned resolutions at once, so that the batch takes about as long as its slowest
// resolution; each run fills its own report, so what is reported stays in the planned order.
// Every run may use every core: a fixed share would leave the cores of the runs that end first
// idle while the slowest run (250 m) goes on with its own share alone. A user's
// SWATH2GRID_THREADS holds for every run.
void RunResolutions(const std::vector<SwathRunSettings>& planned, const MRTSwathParam* param,
                    std::vector<SwathRunReport>* runs) {
  if (planned.size() <= 1) {
    if (planned.empty()) return;
    RunResolution(planned[0], param, ToolEnvironment(), &(*runs)[0]);
    return;
  }
  std::vector<std::exception_ptr> errors(planned.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < planned.size(); ++i) {
    threads.emplace_back([&, i, environment = ToolEnvironment()] {
      try {
        RunResolution(planned[i], param, environment, &(*runs)[i]);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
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

namespace {

// The tool set by the user ("" when none), then the installed ones FindSwathTool tries in order.
std::string ChosenTool() {
  std::string chosen;
  return GetEnvText("QUEL_SWATH2GRID", &chosen) ? chosen : std::string();
}

std::vector<std::string> InstalledToolCandidates() {
  std::vector<std::string> candidates;
  if (const QuelEnvDirectories* dirs = GetEnvDirectories()) {
    candidates.push_back(JoinPath(JoinPath(dirs->ProgramDir, "bin"), kSwathToolName));
  }
  const std::string running = RunningProgramFolder();
  if (!running.empty()) candidates.push_back(JoinPath(running, kSwathToolName));
  return candidates;
}

}  // namespace

std::string FindSwathTool() {
  const std::string chosen = ChosenTool();
  if (!chosen.empty()) return chosen;
  for (const std::string& candidate : InstalledToolCandidates()) {
    if (IsExecutableFile(candidate)) return candidate;
  }
  return kSwathToolName;
}

std::string SwathToolSearchText() {
  const std::string chosen = ChosenTool();
  if (!chosen.empty()) return "QUEL_SWATH2GRID=" + chosen;
  std::string text;
  for (const std::string& candidate : InstalledToolCandidates()) text += candidate + ", ";
  return text + "then PATH";
}

int RunToolHidden(const std::vector<std::string>& argv, QuelProcessEnd* end,
                  const std::string& stderrPath, const std::string& program,
                  const std::vector<std::string>& environment, bool* stopped) {
  if (argv.empty()) return 0;
  std::vector<const char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(arg.c_str());
  pointers.push_back(nullptr);
  QuelProcessEnd ended{};
  const int32_t rc = SpawnAndWaitEnd(
      program.empty() ? nullptr : program.c_str(), pointers.data(),
      QUEL_SPAWN_SEARCH_PATH | QUEL_SPAWN_NULL_STDIO,
      stderrPath.empty() ? nullptr : stderrPath.c_str(), environment, &ended,
      [] { return IsStopProgress() != 0; }, stopped);
  if (rc != 0) return 0;
  if (end) *end = ended;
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

  // The runs are planned in order (settings, folders, the caller's say), then run at once.
  int result = 1;
  std::string planFailure;  // why the planning stopped early; reported once the runs are done
  bool planFailureIn = false;
  std::vector<SwathRunSettings> planned;
  for (int r = first; r <= last; ++r) {
    SwathRunSettings settings;
    if (fromFile) {
      if (!ReadSwathSettings(settingsPath, r, &settings)) {
        planFailure = std::string("cannot read the gridding settings of ") + settingsPath;
        planFailureIn = true;
        break;
      }
    } else {
      settings = param ? SwathSettingsFromParam(r, *param) : DefaultSwathSettings(r);
    }
    if (!settings.Out) continue;

    if (!MakeFolders(outputFolder)) {
      planFailure = std::string("cannot create the folder ") + outputFolder;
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
    settings.InputFile = InputOf(out.inputs, r);
    settings.GeoFile = out.inputs.GeoFile;
    settings.OutputFile = run.outputPath;
    planned.push_back(std::move(settings));
    out.runs.push_back(std::move(run));
  }
  RunResolutions(planned, param, &out.runs);
  for (const SwathRunReport& run : out.runs) out.stopped = out.stopped || run.stopped;
  if (!planFailure.empty()) result = planFailureIn ? FailureIn(0, planFailure) : Failure(0, planFailure);

  std::string failures;  // of the resolutions not gridded, in order
  for (const SwathRunReport& run : out.runs) {
    if (!run.gridded()) {
      failures += (failures.empty() ? "" : "; ") + std::string(SwathResolutionName(run.resolution)) +
                  " not gridded: " + run.failure;
    }
  }
  // A resolution the settings ask for and that was not gridded fails the call: its caller would
  // otherwise take the granule for gridded.
  if (!failures.empty()) {
    result = Failure(0, result == 1 ? failures : failures + "; " + LastError());
  }
  return result;
}

}  // namespace quel

int ExecMRTSwath(const char* inputFolder, const char* outputFolder, const char* settingsPath,
                 const MRTSwathParam* param) {
  return quel::GuardExport(1, 0, [&] {
    if ((!settingsPath || !*settingsPath) && !param) {
      return quel::Failure(0, "neither a settings file nor a parameter record was given");
    }
    return quel::GridSwathGranule(inputFolder, outputFolder, settingsPath, param, nullptr);
  });
}
