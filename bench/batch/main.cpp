// The demo batch (gridding and all ten products) against the same chain done with the usual
// tools (gdalwarp -geoloc per resolution, gdal_calc.py per formula product), in the same run.
//
// usage: bench_batch [--dir FOLDER] [--scans N] [--columns N] [--repeat R] [--full] [--two-cores]
//                    [--prepared] [--cores A,B] [--gridded FOLDER]
// Prepares the demo granule and settings with `quelmodis demo` (found beside this program), then
// times quel::RunBatch per step from its report and bench/batch/peer_chain.py per step, and
// prints the table and the ratios (medians of R runs). It re-runs itself with OPENBLAS_NUM_THREADS=1
// (libgdal's OpenBLAS would otherwise spin a thread per core in this process and its children).
// --full: the full granule (203 scans of 1354 columns, all steps, three resolutions) against
// one single-threaded nearest-neighbour gdalwarp of the 38 layers of the 1 km file (target: the
// batch within 2.5x of it), with the peak resident memory of this process (the products) and of
// the largest child (the gridding); the target for each is 1.5 GB.
// --two-cores: pins this process and its children to cores 0 and 1, as taskset -c 0,1 would.
// --prepared: FOLDER holds the demo of an earlier run of the same size; it is not written anew.
// --cores A,B: pins to these cores instead (implies --two-cores' pinning).
// --gridded FOLDER: the product steps alone, on the gridded images in FOLDER (as a batch's PRJ
// folder holds them), with the prepared demo's settings; prints each step's seconds, no peer.
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_driver.h"
#include "bench/mask/bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs argv with stdout captured (stderr passed through); false unless it exits 0.
bool RunCapture(const std::vector<std::string>& args, std::string* output) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double PeakMegabytes(int who) {
  struct rusage usage {};
  getrusage(who, &usage);
  return usage.ru_maxrss / 1024.0;
}

void PrependPath(const std::string& folder) {
  const char* path = std::getenv("PATH");
  setenv("PATH", (folder + (path && *path ? std::string(":") + path : "")).c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  benchsupport::SingleBlasThread(argv);  // the products run in this process
  std::string dir = "/tmp/quel_bench_batch";
  std::string scans = "20", columns = "500";
  int repeat = 1;
  bool full = false, twoCores = false, prepared = false;
  std::vector<int> pinned = {0, 1};
  std::string gridded;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (key == "--full") {
      full = true;
      scans = "203";
      columns = "1354";
      continue;
    }
    if (key == "--two-cores") {
      twoCores = true;
      continue;
    }
    if (key == "--prepared") {
      prepared = true;
      continue;
    }
    if (i + 1 >= argc) key.clear();
    if (key == "--dir")
      dir = argv[i + 1];
    else if (key == "--scans")
      scans = argv[i + 1];
    else if (key == "--columns")
      columns = argv[i + 1];
    else if (key == "--repeat")
      repeat = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--gridded")
      gridded = argv[i + 1];
    else if (key == "--cores") {
      twoCores = true;
      pinned.clear();
      std::istringstream list(argv[i + 1]);
      for (std::string core; std::getline(list, core, ',');) pinned.push_back(std::atoi(core.c_str()));
    }
    else {
      std::fprintf(stderr,
                   "usage: bench_batch [--dir D] [--scans N] [--columns N] [--repeat R] [--full] "
                   "[--two-cores] [--prepared] [--cores A,B] [--gridded FOLDER]\n");
      return 2;
    }
    ++i;
  }
  if (twoCores) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    for (const int core : pinned) CPU_SET(core, &cores);
    if (sched_setaffinity(0, sizeof cores, &cores) != 0) {
      std::fprintf(stderr, "cannot pin to the cores asked for\n");
      return 1;
    }
  }
  std::error_code ec;
  const std::string bin = fs::read_symlink("/proc/self/exe", ec).parent_path().string();
  const std::string script = (fs::path(__FILE__).parent_path() / "peer_chain.py").string();
  const std::string granule = dir + "/input/A2026350_0300";

  std::string log;
  if (!prepared &&
      !RunCapture({bin + "/quelmodis", "demo", dir, "--scans", scans, "--columns", columns},
                  &log)) {
    std::fprintf(stderr, "quelmodis demo failed:\n%s", log.c_str());
    return 1;
  }
  setenv("QUEL_PROGRAM_DIR", (dir + "/program").c_str(), 1);
  setenv("QUEL_TEMP_DIR", (dir + "/temp").c_str(), 1);
  setenv("QUEL_INI_DIR", (dir + "/ini").c_str(), 1);
  PrependPath(bin);

  // Medians of `repeat` runs, per step.
  std::map<std::string, std::vector<double>> oursRuns, peerRuns;
  std::vector<std::string> order = {"grid"};
  std::vector<double> oursTotals, peerTotals;
  const int32_t flags[11] = {gridded.empty() ? 1 : 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const std::string source = gridded.empty() ? granule : gridded;
  for (int r = 0; r < repeat; ++r) {
    const std::string out = dir + "/bench-out";
    fs::remove_all(out, ec);
    const auto start = std::chrono::steady_clock::now();
    const quel::BatchReport report =
        quel::RunBatch(source.c_str(), out.c_str(), "GTiff", (dir + "/batch.ini").c_str(), flags);
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (report.result != 0 || (gridded.empty() && !report.gridded)) {
      std::fprintf(stderr, "the batch failed (result %d)\n", report.result);
      return 1;
    }
    oursTotals.push_back(total);
    auto keep = [&](const std::string& step, double seconds) {
      oursRuns[step].push_back(seconds);
    };
    keep("grid", report.gridSeconds);
    for (const quel::BatchStepRun& run : report.steps) {
      std::string name = run.step->product;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (r == 0) order.push_back(name);
      keep(name, run.seconds);
    }
    if (!gridded.empty()) continue;

    std::string lines;
    fs::remove_all(dir + "/peer-out", ec);
    std::vector<std::string> peerArgs = {"/usr/bin/python3", script, granule, dir + "/peer-out"};
    if (full) peerArgs.insert(peerArgs.begin() + 2, "--nearest-1km");
    if (!RunCapture(peerArgs, &lines)) {
      std::fprintf(stderr, "the peer chain failed:\n%s", lines.c_str());
      return 1;
    }
    std::istringstream in(lines);
    std::string step;
    double seconds;
    while (in >> step >> seconds) {
      if (step == "total") {
        peerTotals.push_back(seconds);
      } else {
        peerRuns[step].push_back(seconds);
      }
    }
  }
  std::map<std::string, double> ours, peer;
  for (const auto& [step, runs] : oursRuns) ours[step] = Median(runs);
  for (const auto& [step, runs] : peerRuns) peer[step] = Median(runs);
  const double oursTotal = Median(oursTotals);
  const unsigned cores = [] {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  }();
  if (!gridded.empty()) {
    std::printf("product steps on %s, %u cores, median of %d runs\n", gridded.c_str(), cores,
                repeat);
    for (const std::string& step : order) {
      if (step != "grid") std::printf("%-8s %10.3f\n", step.c_str(), ours[step]);
    }
    std::printf("steps total %.3f s (filing included)\n", oursTotal);
    return 0;
  }
  if (full) {
    std::printf("full granule %s x %s, %u cores, median of %d runs\n", scans.c_str(),
                columns.c_str(), cores, repeat);
    std::printf("%-8s %10s\n", "step", "seconds");
    for (const std::string& step : order) std::printf("%-8s %10.3f\n", step.c_str(), ours[step]);
    const double warp = peer["warp_nn"];
    const double ratio = oursTotal / std::max(warp, 1e-6);
    std::printf("batch total %.3f s; gdalwarp -r near of the 38 layers (1 thread) %.3f s: batch / "
                "gdalwarp %.2fx (target <= 2.5x: %s)\n",
                oursTotal, warp, ratio, ratio <= 2.5 ? "met" : "not met");
    const double self = PeakMegabytes(RUSAGE_SELF), child = PeakMegabytes(RUSAGE_CHILDREN);
    std::printf("peak RSS: products (this process) %.0f MB, largest child (gridding, peers) %.0f "
                "MB (target <= 1536 MB each: %s)\n",
                self, child, std::max(self, child) <= 1536 ? "met" : "not met");
    return 0;
  }
  const double peerTotal = Median(peerTotals);

  std::printf("granule %s x %s (scans x 1 km columns), %u cores, median of %d runs\n",
              scans.c_str(), columns.c_str(), cores, repeat);
  std::printf("%-8s %10s %10s %8s\n", "step", "ours s", "peer s", "ratio");
  double comparableOurs = 0.0;
  for (const std::string& step : order) {
    if (peer.count(step)) {
      comparableOurs += ours[step];
      std::printf("%-8s %10.3f %10.3f %7.1fx\n", step.c_str(), ours[step], peer[step],
                  peer[step] / std::max(ours[step], 1e-6));
    } else {
      std::printf("%-8s %10.3f %10s %8s\n", step.c_str(), ours[step], "-", "-");
    }
  }
  std::printf(
      "all ten products and gridding: ours %.3f s (batch, filing included), peer chain "
      "%.3f s (gridding and eight formula products, no masking): %.1fx\n",
      oursTotal, peerTotal, peerTotal / std::max(oursTotal, 1e-6));
  std::printf("the same steps only: ours %.3f s, peer %.3f s: %.1fx\n", comparableOurs, peerTotal,
              peerTotal / std::max(comparableOurs, 1e-6));
  return 0;
}
