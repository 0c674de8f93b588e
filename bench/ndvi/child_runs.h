// Runs a benchmark child process, timed from outside, with its peak resident memory.
#pragma once

#include <string>
#include <vector>

namespace quel_bench {

struct RunResult {
  bool ok = false;
  double seconds = 0;
  long peakKb = 0;
};

// Starts args[0] with the argv `args` (no shell) and waits for it. Peak memory comes from
// /usr/bin/time, writing to `peakFile`, when it is there.
RunResult RunChild(const std::vector<std::string>& args, const std::string& peakFile);

// The runs of one entry; ok() until one fails.
class Timings {
 public:
  void Add(const RunResult& r);
  bool ok() const { return ok_; }
  double Median() const;
  double Min() const;
  double PeakMb() const { return peakKb_ / 1024.0; }

 private:
  bool ok_ = true;
  std::vector<double> seconds_;
  long peakKb_ = 0;
};

}  // namespace quel_bench
