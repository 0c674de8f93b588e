// Runs a benchmark child process, timed from outside, with its peak resident memory and, where
// the child measures it, the time of its own work.
#pragma once

#include <string>
#include <vector>

namespace quel_bench {

struct RunResult {
  bool ok = false;
  double seconds = 0;  // the whole process, start-up included
  double work = -1;    // what the child reported for its own work; -1 when it reports nothing
  long peakKb = 0;
};

// Starts args[0] with the argv `args` (no shell) and waits for it. Peak memory comes from
// /usr/bin/time, writing to `peakFile`, when it is there. A non-empty `workFile` is where the
// child writes the seconds of its work (WriteWorkSeconds); it is removed before the run.
RunResult RunChild(const std::vector<std::string>& args, const std::string& peakFile,
                   const std::string& workFile = "");

// Seconds on a monotonic clock, for a child to time its work.
double NowSeconds();
// Writes a child's work time where RunChild reads it. False when the file cannot be written.
bool WriteWorkSeconds(const std::string& workFile, double seconds);

// Median of a non-empty list; 0 for an empty one.
double Median(std::vector<double> values);

// The runs of one entry; ok() until one fails.
class Timings {
 public:
  void Add(const RunResult& r);
  bool ok() const { return ok_; }
  double Median() const { return quel_bench::Median(seconds_); }
  double Min() const;
  // Whether every run reported its work, and their median.
  bool hasWork() const { return !work_.empty() && work_.size() == seconds_.size(); }
  double WorkMedian() const { return quel_bench::Median(work_); }
  double PeakMb() const { return peakKb_ / 1024.0; }

 private:
  bool ok_ = true;
  std::vector<double> seconds_, work_;
  long peakKb_ = 0;
};

}  // namespace quel_bench
