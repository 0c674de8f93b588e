// The run's worker threads, started once and shared by every parallel loop of the run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace swath2grid {

// Threads of a run: SWATH2GRID_THREADS when set (1 runs every step in the calling thread), else
// the cores this process may run on, at most 16 (a taskset or a CI quota is no reason to
// oversubscribe). Throws UsageError for a malformed SWATH2GRID_THREADS.
int RunThreadCount();

// A fixed set of threads running the chunks of parallel loops. Several threads may call
// ParallelFor at once (the pipeline's stages do): their chunks share the workers, and each
// caller works on its own loop's chunks too, so a loop always progresses.
class WorkerPool {
 public:
  // `threads` counts the caller: a pool of n starts n - 1 workers; 1 starts none.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return threads_; }

  // Runs body(begin, end) over [0, count) in up to threads() chunks and returns when all are
  // done. The chunks depend only on `count` and threads(). The first exception of a chunk is
  // rethrown here once every chunk has finished.
  void ParallelFor(size_t count, const std::function<void(size_t, size_t)>& body);

 private:
  struct Loop;
  void WorkerMain();
  static void RunChunk(Loop* loop, size_t chunk);

  const int threads_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::shared_ptr<Loop>> loops_;  // loops with chunks nobody has taken yet
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace swath2grid
