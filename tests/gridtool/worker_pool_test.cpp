// The gridding tool's worker pool: every index exactly once, whatever the thread count and
// however many threads share the pool; a chunk's exception reaches its own caller only.
#include "tools/swath2grid/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

using swath2grid::WorkerPool;

// Counts how often each index of [0, count) is visited by one ParallelFor.
std::vector<int> Visits(WorkerPool& pool, size_t count) {
  std::vector<int> visits(count, 0);
  pool.ParallelFor(count, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) ++visits[i];
  });
  return visits;
}

TEST(WorkerPool, EveryIndexOnceFromSeveralCallersAtOnce) {
  for (int threads : {1, 2, 5}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    EXPECT_TRUE(Visits(pool, 0).empty());
    // Callers outnumber the workers, as the pipeline's stages do on a small machine.
    std::vector<std::vector<int>> results(4);
    std::vector<std::thread> callers;
    for (size_t c = 0; c < results.size(); ++c) {
      callers.emplace_back([&, c] {
        for (size_t count : {1, 3, 1000, 77777}) {
          results[c] = Visits(pool, count);
          ASSERT_EQ(results[c], std::vector<int>(count, 1)) << threads << " threads, " << count;
        }
      });
    }
    for (std::thread& t : callers) t.join();
  }
}

TEST(WorkerPool, ChunksDependOnlyOnCountAndThreads) {
  WorkerPool pool(3);
  for (int run = 0; run < 3; ++run) {
    std::vector<std::pair<size_t, size_t>> chunks(3);
    std::atomic<int> n{0};
    pool.ParallelFor(10, [&](size_t b, size_t e) { chunks[static_cast<size_t>(n++)] = {b, e}; });
    std::sort(chunks.begin(), chunks.end());
    EXPECT_EQ(chunks, (std::vector<std::pair<size_t, size_t>>{{0, 3}, {3, 6}, {6, 10}}));
  }
}

TEST(WorkerPool, ChunkFailureReachesTheCallerAfterEveryChunk) {
  WorkerPool pool(4);
  std::atomic<int> finished{0};
  EXPECT_THROW(pool.ParallelFor(8,
                                [&](size_t b, size_t) {
                                  if (b == 0) throw std::runtime_error("chunk 0");
                                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                  ++finished;
                                }),
               std::runtime_error);
  EXPECT_EQ(finished, 3);  // the other chunks ran to their end before the throw
  // The pool stays usable.
  EXPECT_EQ(Visits(pool, 100), std::vector<int>(100, 1));
}

}  // namespace
