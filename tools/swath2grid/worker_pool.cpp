/*
 * Splits an index range into contiguous chunks and runs them on a shared queue of loops, served by
 * the workers and by the thread that asked. ParallelFor queues a loop, and both sides claim chunk
 * numbers under the pool's mutex but run the body with no lock held. Completion and errors are
 * recorded under the loop's own mutex, on which the caller finally waits.
 */
#include "tools/swath2grid/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

#include "tools/swath2grid/options.h"

namespace swath2grid {

int RunThreadCount() {
  if (const char* env = std::getenv("SWATH2GRID_THREADS"); env && *env) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    // Trailing text such as "4x" leaves `end` short of the terminator; an overflowing number
    // saturates and fails the range test.
    if (*end != '\0' || n < 1 || n > 256)
      throw UsageError("SWATH2GRID_THREADS must be a whole number from 1 to 256, not '" +
                       std::string(env) + "'");
    return static_cast<int>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1.
  return static_cast<int>(std::clamp(n, 1u, 16u));
}

// One ParallelFor call. Chunks are handed out under the pool's mutex; the caller waits on
// `finished` for the last one.
struct WorkerPool::Loop {
  size_t count = 0, chunks = 0;
  const std::function<void(size_t, size_t)>* body = nullptr;
  size_t next = 0;  // first chunk not yet taken (pool mutex)
  std::mutex mutex;
  std::condition_variable finished;
  size_t done = 0;  // chunks finished (loop mutex)
  std::exception_ptr error;
};

WorkerPool::WorkerPool(int threads) : threads_(std::max(threads, 1)) {
  workers_.reserve(static_cast<size_t>(threads_ - 1));
  for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { WorkerMain(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::RunChunk(Loop* loop, size_t chunk) {
  // Neighbouring chunks share a boundary, so there are no gaps or overlaps: count 10 in 4 chunks
  // splits at 0, 2, 5, 7, 10.
  const size_t begin = loop->count * chunk / loop->chunks;
  const size_t end = loop->count * (chunk + 1) / loop->chunks;
  std::exception_ptr error;
  try {
    (*loop->body)(begin, end);
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(loop->mutex);
  if (error && !loop->error) loop->error = error;
  if (++loop->done == loop->chunks) loop->finished.notify_all();
}

void WorkerPool::WorkerMain() {
  for (;;) {
    // Shared ownership keeps the loop's mutex alive while RunChunk unlocks it, even if the caller
    // has already returned.
    std::shared_ptr<Loop> loop;
    size_t chunk = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !loops_.empty(); });
      if (loops_.empty()) return;  // stopping, and nothing is left to take
      loop = loops_.front();
      chunk = loop->next++;
      if (loop->next == loop->chunks) loops_.pop_front();
    }
    RunChunk(loop.get(), chunk);
  }
}

void WorkerPool::ParallelFor(size_t count, const std::function<void(size_t, size_t)>& body) {
  const size_t chunks = std::min(static_cast<size_t>(threads_), count);
  if (chunks <= 1) {
    if (count > 0) body(0, count);
    return;
  }
  auto loop = std::make_shared<Loop>();
  loop->count = count;
  loop->chunks = chunks;
  // Borrowed, not copied: valid because ParallelFor outlasts every chunk.
  loop->body = &body;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loops_.push_back(loop);
  }
  work_.notify_all();
  // The caller takes chunks of its own loop until none is left, then waits for the workers'.
  for (;;) {
    size_t chunk = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (loop->next == loop->chunks) break;
      chunk = loop->next++;
      // Other callers' loops may be queued ahead, so this one is searched for, not popped from the
      // front.
      if (loop->next == loop->chunks) loops_.erase(std::find(loops_.begin(), loops_.end(), loop));
    }
    RunChunk(loop.get(), chunk);
  }
  std::unique_lock<std::mutex> lock(loop->mutex);
  loop->finished.wait(lock, [&] { return loop->done == loop->chunks; });
  if (loop->error) std::rethrow_exception(loop->error);
}

}  // namespace swath2grid
