// Compositing by mean: the library against a numpy nanmean-style peer, in the same run.
//
// usage: bench_composite [--size N] [--count K] [--repeat R] [--dir FOLDER]
// Writes K float32 rasters of N x N cells (no-data, water and cloud sprinkled in), composites
// them with quelMODISSynthesis and with bench/composite/peer_nanmean.py, each in its own process,
// and prints the time ratio, both peak memories and how far the two outputs differ.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"

// The one executable plays both sides of the harness: main prepares the inputs and launches
// children, and a child started with --ours goes straight to RunOurs. Separate children keep each
// side's memory peak apart from the other's and from main's own. All inputs are written first,
// then each round passes the two command lines through RunChild and folds the results into one
// Measure per side. The output files are compared only after every run has succeeded. The exit
// status then serves as a verdict, 0 only if speed, memory and agreement are all within their
// limits.
extern char** environ;

namespace {

constexpr double kCell = 1000.0;

// Defaults to failure, so the early returns in RunChild need not set anything for the run to count
// as failed.
struct Measure {
  bool ok = false;
  double seconds = 0;
  double peak_mb = 0;
};

// Runs argv as a child process; wall time and the child's peak resident memory.
Measure RunChild(const std::vector<std::string>& args) {
  // The pointers borrow the characters of args, so args must stay alive and unchanged until the
  // spawn. The const_cast is there because posix_spawn takes char* entries.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The argument array handed to a new process must end with a null pointer.
  argv.push_back(nullptr);
  Measure m;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] has to be the path of the executable itself.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return m;
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
  // largest peak of all children so far, and the bigger side would hide the smaller.
  if (wait4(pid, &status, 0, &usage) != pid) return m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux gives ru_maxrss in kilobytes, so 524288 becomes 512 MB.
  m.peak_mb = usage.ru_maxrss / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!m.ok) {
    std::fprintf(stderr, "%s: %s %d\n", args[0].c_str(),
                 WIFEXITED(status) ? "exit status" : "signal",
                 WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
  }
  return m;
}

// Deterministic values in [0, 1), with about 4% no-data, 2% water and 2% cloud.
float Sample(uint64_t seed, int64_t i) {
  // Multiplication binds tighter than ^, so the two products are mixed with each other. The + 1
  // keeps seed 0 from turning the first product into zero.
  uint64_t x =
      (seed + 1) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(i) * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 31;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 29;
  const unsigned pick = static_cast<unsigned>(x % 100);
  // Of the 100 remainders, 0 to 3 give 253, 4 and 5 give 254, and 6 and 7 give 255, which makes
  // the 4%, 2% and 2%.
  if (pick < 4) return 253.0f;
  if (pick < 6) return 254.0f;
  if (pick < 8) return 255.0f;
  // A multiple of 0.000001 up to 0.999999, so a valid value can't be mistaken for one of the codes
  // 253 to 255.
  return static_cast<float>((x >> 11) % 1000000) / 1e6f;
}

bool WriteInput(const std::string& path, int size, int seed) {
  void* driver = qvRSGetDriverByName("GTiff");
  void* ds = driver
                 ? qvRSCreate(driver, path.c_str(), size, size, 1, QVRS_Float32, nullptr, nullptr)
                 : nullptr;
  if (!ds) return false;
  // The last two arguments are reciprocals of the cell size, 1 / 1000 = 0.001. Every input gets
  // the same origin and cell size, so all of them lie on one grid.
  qvRSSetNewDefaultGcpPoint(ds, size, size, 0.0, 0.0, 1.0 / kCell, 1.0 / kCell);
  void* band = qvRSGetRasterBand(ds, 1);
  const int chunk = 256;
  std::vector<float> rows(static_cast<size_t>(chunk) * size);
  for (int r0 = 0; r0 < size; r0 += chunk) {
    // The last strip may be shorter: with size 4000 it starts at row 3840 and holds 160 rows.
    const int n = std::min(chunk, size - r0);
    for (int64_t i = 0; i < static_cast<int64_t>(n) * size; ++i) {
      // Sample gets the cell's number within the whole raster, so the values do not depend on the
      // strip height. The 64-bit product keeps that number from overflowing on large rasters.
      rows[i] = Sample(seed, static_cast<int64_t>(r0) * size + i);
    }
    qvRSRasterIO(band, QVRS_Write, 0, r0, size, n, rows.data(), size, n, QVRS_Float32, 0, 0);
  }
  qvRSClose(ds);
  return true;
}

// The child side: one compositing run of the library.
int RunOurs(int argc, char** argv) {
  std::vector<void*> inputs;
  // argv[1] is --ours and argv[2] the output path, so the inputs begin at 3. main builds its
  // command in this order.
  for (int i = 3; i < argc; ++i) {
    void* d = qvRSOpen(argv[i], QVRS_ReadOnly, nullptr);
    if (!d) return 2;
    inputs.push_back(d);
  }
  // The braces zero every field that is not set below.
  SynthesisParm parm{};
  parm.ImageCount = static_cast<int32_t>(inputs.size());
  parm.Method = 1;
  // Must stay equal to the no-data code that Sample writes.
  parm.SrcNoData = 253.0;
  parm.DstScalar = 1.0;
  QuelSetProgressDisplay(0);
  const int32_t code = quelMODISSynthesis(inputs.data(), argv[2], "GTiff", QVRS_Float32, "S",
                                          nullptr, &parm, nullptr);
  for (void* d : inputs) qvRSClose(d);
  return code == 0 ? 0 : 1;
}

// Largest absolute difference between two float rasters of the same size; -1 if unreadable.
double MaxDifference(const std::string& a, const std::string& b, int size) {
  void* da = qvRSOpen(a.c_str(), QVRS_ReadOnly, nullptr);
  void* db = qvRSOpen(b.c_str(), QVRS_ReadOnly, nullptr);
  // Stays -1 when a file does not open or a size differs, which main tells apart from a true
  // difference of 0.
  double worst = -1;
  if (da && db && qvRSGetRasterXSize(da) == size && qvRSGetRasterXSize(db) == size &&
      qvRSGetRasterYSize(da) == size && qvRSGetRasterYSize(db) == size) {
    worst = 0;
    std::vector<double> ra(size), rb(size);
    for (int r = 0; r < size; ++r) {
      qvRSRasterIO(qvRSGetRasterBand(da, 1), QVRS_Read, 0, r, size, 1, ra.data(), size, 1,
                   QVRS_Float64, 0, 0);
      qvRSRasterIO(qvRSGetRasterBand(db, 1), QVRS_Read, 0, r, size, 1, rb.data(), size, 1,
                   QVRS_Float64, 0, 0);
      for (int c = 0; c < size; ++c) worst = std::max(worst, std::fabs(ra[c] - rb[c]));
    }
  }
  if (da) qvRSClose(da);
  if (db) qvRSClose(db);
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the option parsing, as the child's arguments are paths and not key and value
  // pairs.
  if (argc >= 3 && std::strcmp(argv[1], "--ours") == 0) return RunOurs(argc, argv);

  int size = 4000, count = 10, repeat = 3;
  std::string dir = std::filesystem::temp_directory_path().string() + "/bench_composite";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--size")
      size = std::atoi(argv[i + 1]);
    else if (key == "--count")
      count = std::atoi(argv[i + 1]);
    else if (key == "--repeat")
      repeat = std::atoi(argv[i + 1]);
    else if (key == "--dir")
      dir = argv[i + 1];
  }
  // atoi gives 0 for text that is not a number, so such a value also ends here.
  if (size < 1 || count < 1 || repeat < 1) {
    std::fprintf(stderr, "usage: bench_composite [--size N] [--count K] [--repeat R] [--dir D]\n");
    return 2;
  }
  // Peers and ours alike: no OpenBLAS thread per core.
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  std::filesystem::create_directories(dir);

  std::vector<std::string> inputs;
  for (int k = 0; k < count; ++k) {
    inputs.push_back(dir + "/in" + std::to_string(k) + ".tif");
    if (!WriteInput(inputs.back(), size, k)) {
      std::fprintf(stderr, "cannot write %s\n", inputs.back().c_str());
      return 2;
    }
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  // The peer script sits beside this source file.
  const std::string script =
      (std::filesystem::path(__FILE__).parent_path() / "peer_nanmean.py").string();
  const std::string ours_out = dir + "/ours.tif", peer_out = dir + "/peer.tif";
  std::vector<std::string> ours_cmd = {self, "--ours", ours_out};
  std::vector<std::string> peer_cmd = {"/usr/bin/python3", script, peer_out};
  // Both commands take the output path first and then the inputs, so the same list can be appended
  // to each.
  ours_cmd.insert(ours_cmd.end(), inputs.begin(), inputs.end());
  peer_cmd.insert(peer_cmd.end(), inputs.begin(), inputs.end());

  // Alternate the two so that the page cache and the machine's load treat them alike.
  Measure ours{true, 1e30, 0}, peer{true, 1e30, 0};
  // The start values are neutral: true for the and, 1e30 for the minimum, 0 for the maximum. Times
  // keep the fastest round, as other load only adds time, while memory keeps the worst one.
  for (int r = 0; r < repeat; ++r) {
    const Measure o = RunChild(ours_cmd);
    const Measure p = RunChild(peer_cmd);
    ours.ok = ours.ok && o.ok;
    peer.ok = peer.ok && p.ok;
    ours.seconds = std::min(ours.seconds, o.seconds);
    peer.seconds = std::min(peer.seconds, p.seconds);
    ours.peak_mb = std::max(ours.peak_mb, o.peak_mb);
    peer.peak_mb = std::max(peer.peak_mb, p.peak_mb);
  }
  // Has to precede the ratio: a child that could not be started reports 0 seconds, which would win
  // the minimum and become the divisor.
  if (!ours.ok || !peer.ok) {
    std::fprintf(stderr, "a run failed (ours %s, numpy peer %s)\n", ours.ok ? "ok" : "failed",
                 peer.ok ? "ok" : "failed");
    return 1;
  }
  // With the peer at 6 s and ours at 1.5 s this is 4, above the target of 3.
  const double ratio = peer.seconds / ours.seconds;
  const double diff = MaxDifference(ours_out, peer_out, size);
  std::printf("compositing %d float32 inputs of %d x %d by mean, best of %d\n", count, size, size,
              repeat);
  std::printf("ours        %7.3f s  peak %7.1f MB\n", ours.seconds, ours.peak_mb);
  std::printf("numpy peer  %7.3f s  peak %7.1f MB\n", peer.seconds, peer.peak_mb);
  std::printf("ratio (peer / ours): %.2fx (target at least 3x): %s\n", ratio,
              ratio >= 3.0 ? "met" : "MISSED");
  std::printf("peak memory of ours under 512 MB: %s\n", ours.peak_mb < 512.0 ? "met" : "MISSED");
  std::printf("outputs agree within %.3g (largest difference)\n", diff);
  // The test diff >= 0 is needed because the -1 for unreadable outputs would otherwise pass as
  // less than 1e-5.
  return ratio >= 3.0 && ours.peak_mb < 512.0 && diff >= 0 && diff < 1e-5 ? 0 : 1;
}
