/*
 * Spawns a benchmark command, waits for it and collects its wall time, peak memory and
 * self-reported work time. The child measures itself with NowSeconds and passes the figure through
 * a file with WriteWorkSeconds, which RunChild reads once the child has exited. Timings gathers
 * the results of repeated runs and reduces them to summary figures.
 */
#include "bench/ndvi/child_runs.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

extern char** environ;

namespace quel_bench {

// /usr/bin/time is a small process that forks the run: a child spawned straight from the bench
// would inherit the bench's size in its peak figure.
RunResult RunChild(const std::vector<std::string>& args, const std::string& peakFile,
                   const std::string& workFile) {
  std::vector<std::string> full;
  const bool timed = access("/usr/bin/time", X_OK) == 0;
  if (timed) full = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of full, which must not change until the spawn is done.
  for (const std::string& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A file left by an earlier run would otherwise pass for this child's report.
  if (!workFile.empty()) std::remove(workFile.c_str());
  RunResult r;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return r;
  int status = 0;
  struct rusage use {};
  if (wait4(pid, &status, 0, &use) != pid) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peakKb = use.ru_maxrss;
  if (timed) {
    std::ifstream in(peakFile);
    long kb = 0;
    if (in >> kb) r.peakKb = kb;
  }
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!workFile.empty()) {
    std::ifstream in(workFile);
    double s = -1;
    // A child that succeeded without saying how long it worked is a broken bench.
    if (!(in >> s) || s < 0) r.ok = false;
    r.work = s;
  }
  return r;
}

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool WriteWorkSeconds(const std::string& workFile, double seconds) {
  std::ofstream out(workFile);
  out.precision(9);
  out << seconds << '\n';
  // Flushing here lets a failed write show in the result; the destructor would drop it.
  return static_cast<bool>(out.flush());
}

double Median(std::vector<double> s) {
  if (s.empty()) return 0;
  std::sort(s.begin(), s.end());
  const std::size_t n = s.size();
  // Sorted values 1, 2, 3, 4 give (2 + 3) / 2 = 2.5.
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

void Timings::Add(const RunResult& r) {
  // One failure keeps ok_ false for good, and the figures of a failed run are left out.
  ok_ = ok_ && r.ok;
  if (!r.ok) return;
  seconds_.push_back(r.seconds);
  if (r.work >= 0) work_.push_back(r.work);
  peakKb_ = std::max(peakKb_, r.peakKb);
}

double Timings::Min() const {
  return seconds_.empty() ? 0 : *std::min_element(seconds_.begin(), seconds_.end());
}

}  // namespace quel_bench
