// quelmodis batch-many: every granule under a folder as one task on Dask distributed. The work is
// the Python package's (quelmodis.distributed, on the scheduler's client library); this command
// runs it with the package found beside the program, so the CLI and Python share one driver.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "quelSystem.h"
#include "tools/quelmodis/command.h"
#include "tools/quelmodis/demo_batch.h"

namespace {

namespace fs = std::filesystem;

// Debian's interpreter, the one the package's extension is built for.
const char kPython[] = "/usr/bin/python3";

struct BatchManyArgs {
  std::string root;
  std::string output;
  std::string settings;
  std::string scheduler;
  int workers = 0;
  std::string steps;
  bool overwrite = false;
};

// The folder holding the quelmodis package: build/python beside build/bin in the build tree,
// the prefix's Python folder when installed. "" when neither has it.
std::string PackageFolder() {
  std::error_code ec;
  const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return "";
  for (const fs::path& candidate :
       {bin.parent_path() / "python", bin.parent_path() / "lib/python3/dist-packages"}) {
    if (fs::exists(candidate / "quelmodis" / "distributed.py", ec)) return candidate.string();
  }
  return "";
}

int RunBatchMany(const BatchManyArgs& args) {
  std::string error;
  if (!args.steps.empty()) {
    quel::cli::BatchFlags flags{};
    if (!quel::cli::ParseBatchSteps(args.steps, &flags, &error)) return quel::cli::Fail(error);
  }
  if (!quel::IsFolder(args.root)) return quel::cli::Fail("no such folder: " + args.root);
  if (!quel::cli::CheckOutputFolder(args.output, &error)) return quel::cli::Fail(error);
  const std::string package = PackageFolder();
  if (package.empty()) {
    return quel::cli::Fail("the quelmodis Python package (quelmodis/distributed.py) is not "
                           "beside the program, in ../python or ../lib/python3/dist-packages");
  }
  std::string path;
  quel::GetEnvText("PYTHONPATH", &path);
  quel::SetEnvText("PYTHONPATH", path.empty() ? package : package + ":" + path);

  std::vector<std::string> argv = {kPython, "-m", "quelmodis.distributed", args.root,
                                   args.output, "--settings", args.settings};
  if (!args.scheduler.empty()) argv.insert(argv.end(), {"--scheduler", args.scheduler});
  if (args.workers > 0) argv.insert(argv.end(), {"--workers", std::to_string(args.workers)});
  if (!args.steps.empty()) argv.insert(argv.end(), {"--steps", args.steps});
  if (args.overwrite) argv.push_back("--overwrite");
  std::vector<const char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(arg.c_str());
  pointers.push_back(nullptr);
  int status = 1;
  // Ctrl-C reaches the driver too (the terminal's whole process group): it stops the tasks and
  // exits 130, which is passed on.
  if (QuelSpawnAndWait(kPython, pointers.data(), 0, &status) != 0) {
    return quel::cli::Fail(std::string("cannot start ") + kPython);
  }
  return status;
}

const quel::cli::RegisterCommand kRegisterBatchMany(12, [](CLI::App& app) {
  auto args = std::make_shared<BatchManyArgs>();
  CLI::App* cmd = app.add_subcommand(
      "batch-many", "Process every granule under a folder, one task per granule on Dask "
                    "distributed");
  cmd->footer(
      "Every granule found under ROOT (as `quelmodis granules ROOT` lists them) becomes one "
      "task running `batch` on a worker: with --scheduler on the workers of an existing "
      "dask.distributed scheduler (they must see ROOT, OUT and the settings file under the "
      "same paths), with --workers N (default 1) on a local cluster of N worker processes "
      "started and stopped for the run. A line is printed per granule as it ends (granule, "
      "worker, seconds, products filed, failures), then a summary. A granule is filed whole or "
      "not at all; one whose worker was lost runs again elsewhere. Exit status 0 when every "
      "granule was made and filed, 1 when one failed or was left out (each named with the "
      "reason), 130 on Ctrl-C (running granules stopped, their work folders kept, nothing of "
      "them filed).");
  cmd->add_option("ROOT", args->root, "Folder of granules (a folder per granule, or several "
                                      "in one folder)")
      ->required();
  cmd->add_option("OUT", args->output, "Folder that receives the per-product folders")
      ->required();
  cmd->add_option("--settings", args->settings, "Batch settings file (see `batch --help`)")
      ->required()
      ->check(CLI::ExistingFile);
  CLI::Option* scheduler =
      cmd->add_option("--scheduler", args->scheduler, "Address of a running scheduler, e.g. "
                                                       "tcp://head:8786");
  CLI::Option* workers = cmd->add_option("--workers", args->workers,
                                         "Worker processes of a local cluster")
                             ->check(CLI::PositiveNumber);
  scheduler->excludes(workers);
  cmd->add_option("--steps", args->steps,
                  "Steps to run, comma separated: grid,cloud,ndvi,... (default: all)");
  quel::cli::AddOverwriteOption(cmd, &args->overwrite);
  cmd->callback([args]() { quel::cli::SetExitCode(RunBatchMany(*args)); });
});

}  // namespace
